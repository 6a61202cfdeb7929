// px3700: the host program that runs a line of PX3700 terminals.
#include <cstdio>

#include "Options.h"
#include "Output.h"
#include "Runner.h"
#include "StoreOptions.h"
#include "StoreRun.h"

int main(int argc, char** argv) {
    const px3700::cli::Parsed parsed = px3700::cli::ParseCommandLine(argc, argv);
    px3700::service::HideStorePassword(argc, argv, parsed.invocation.store.store);
    if (!parsed.run) {
        std::fputs(parsed.output.c_str(), stdout);
        std::fputs(parsed.error.c_str(), stderr);
        // Under --json a usage error is an object on stdout too.
        if (parsed.exitCode != 0 && parsed.invocation.json) {
            std::string message = parsed.error;
            if (message.rfind("px3700: ", 0) == 0)
                message.erase(0, 8);
            message.erase(message.find_last_not_of('\n') + 1);
            px3700::cli::Output(true, stdout, "px3700", false)
                .Error("usage", message.substr(0, message.find('\n')));
        }
        return parsed.exitCode;
    }
    if (parsed.invocation.storeCommand) {
        px3700::service::StoreInvocation store = parsed.invocation.store;
        store.json = parsed.invocation.json;
        store.trace = parsed.invocation.trace;
        store.capture = parsed.invocation.captureFile;
        return px3700::service::RunStoreCommand(store, stdout, stderr);
    }
    return px3700::cli::Run(parsed.invocation, stdout, stderr);
}
