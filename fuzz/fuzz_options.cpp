// The program's command line: any words are read into an invocation or refused
// with a usage error (exit status 2 and a message), nothing escapes the parser;
// an invocation that also passes the checks made before the port is opened asks
// for terminals 0 to 999 only, and every frame that its changing command plans
// fits one frame for each of them.
//
// Input: one byte (bit 0: PX3700_PORT names a port), then the words after the
// program's name, split at NUL bytes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Checks.h"
#include "DryRun.h"
#include "FuzzLine.h"
#include "Options.h"
#include "Session.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"

namespace cli = px3700::cli;
using px3700::fuzz::Fail;

namespace {

// Whether the checks made before the port is opened take it. Only those that
// write nothing (files the words name are read, never written): a poll's
// transits file and a card list's CSV are created when the command is
// prepared or run, so those commands stop at the value checks.
bool Checked(const cli::Invocation& o) {
    try {
        cli::CheckValues(o);
        if (o.command != cli::Command::Poll && o.command != cli::Command::CardsList)
            cli::Prepare(o);
        return true;
    } catch (const px3700::service::UsageError&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::vector<std::string> words{"px3700"};
    std::string input = "px3700";
    std::string word;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i < size && data[i] != '\0') {
            word.push_back(static_cast<char>(data[i]));
            continue;
        }
        if (i > 1) {
            words.push_back(word);
            input += " '" + word + "'";
        }
        word.clear();
    }
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    const char* port = (data[0] & 1) != 0 ? "/dev/null" : nullptr;
    const cli::Parsed parsed =
        cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), port);
    if (!parsed.run) {
        if (parsed.exitCode != 0 &&
            (parsed.exitCode != cli::kExitUsage || parsed.error.rfind("px3700: ", 0) != 0))
            Fail("exit status " + std::to_string(parsed.exitCode) + " with \"" + parsed.error +
                     "\"",
                 input);
        return 0;
    }
    if (parsed.exitCode != 0 || !parsed.error.empty())
        Fail("a run with an error: " + parsed.error, input);
    const cli::Invocation& o = parsed.invocation;
    if (o.storeCommand || !Checked(o))
        return 0;
    for (const int t : o.terminals)
        if (t < px3700::wire::kMinTerminal || t > px3700::wire::kMaxTerminal)
            Fail("terminal " + std::to_string(t) + " taken", input);
    if (!cli::ChangesTerminal(o.command))
        return 0;
    for (const cli::PlannedCommand& p : cli::PlannedCommands(o))
        for (const int t : o.terminals)
            if (p.exact && !px3700::wire::CommandFits(t, p.text))
                Fail("the planned \"" + p.text + "\" does not fit a frame for terminal " +
                         std::to_string(t),
                     input);
    return 0;
}
