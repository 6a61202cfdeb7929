// px3700: the host program that runs a line of PX3700 terminals.
#include <cstdio>

#include "Options.h"
#include "Runner.h"
#include "StoreRun.h"

int main(int argc, char** argv) {
    const px3700host::Parsed parsed = px3700host::ParseCommandLine(argc, argv);
    if (!parsed.run) {
        std::fputs(parsed.output.c_str(), stdout);
        std::fputs(parsed.error.c_str(), stderr);
        return parsed.exitCode;
    }
    if (parsed.invocation.storeCommand) {
        px3700::service::StoreInvocation store = parsed.invocation.store;
        store.json = parsed.invocation.json;
        return px3700::service::RunStoreCommand(store, stdout, stderr);
    }
    return px3700host::Run(parsed.invocation, stdout, stderr);
}
