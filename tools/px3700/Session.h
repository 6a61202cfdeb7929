// What a command runs with: the open line, the output and the options.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "Options.h"
#include "Output.h"
#include "Terminals.h"
#include "px3700/host/Error.h"
#include "px3700/host/Line.h"
#include "px3700/service/ExitStatus.h"

namespace px3700::cli {

// Exit statuses (px3700/service/ExitStatus.h).
using px3700::service::kExitDone;
using px3700::service::kExitTerminal;
using px3700::service::kExitUsage;
constexpr int kExitPort = px3700::service::kExitUnavailable;

struct Session {
    // The line the program opened: null when the command goes through the
    // service that holds the port (a poll never does).
    px3700::host::Line* line;
    // The terminals, on that line or through the service.
    Terminals& terminals;
    Output& out;
    std::FILE* err;
    const Invocation& options;

    // "px3700: terminal N: what" on stderr, and with --json an error object on
    // stdout: the command, the terminal, and "error" with `code` ("refused",
    // "no_answer", ...), the message, and the reply when there is one.
    void Fail(int terminal, const std::string& what, const std::string& code = "failed",
              const std::string& reply = "") const;
    // "px3700: terminal N: what: judgement: the reply or the fault", and the
    // error object with the judgement's code (ErrorCode) and the bytes as its
    // reply.
    void Fail(int terminal, const std::string& what, const px3700::host::Error& error) const;
    // "px3700: terminal N: what" on stderr only: a word for a person about a
    // failure whose JSON object the command prints itself.
    void Note(int terminal, const std::string& what) const;
};

// A command checked and ready: its files read, its values validated. Running
// it talks to the terminals and gives the exit status.
using Task = std::function<int(Session&)>;

// Reads and checks everything the command needs before the port is opened, so
// that bad input never puts half a job on the line. Throws UsageError.
Task Prepare(const Invocation& options);

Task PreparePoll(const Invocation& options);
Task PrepareCards(const Invocation& options);
Task PrepareSettings(const Invocation& options);

} // namespace px3700::cli
