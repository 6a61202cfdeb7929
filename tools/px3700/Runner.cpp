/*
 * Carries one command from its parsed options to an exit status. Run checks the input and prepares
 * the task first, then picks the way: a dry run, a service, or a line opened here, with a service
 * as the fallback when it holds the port. The task sees only a Session, whose Terminals hide
 * whether a line or a service answers. Failures that are caught end as a message on stderr, an
 * error in the output and a status.
 */
#include "Runner.h"

#include <memory>
#include <optional>
#include <system_error>

#include "Capture.h"
#include "CaptureHook.h"
#include "Checks.h"
#include "DryRun.h"
#include "PortLine.h"
#include "ServiceTerminals.h"
#include "Session.h"
#include "Signals.h"
#include "TraceHooks.h"
#include "px3700/client/ServiceClient.h"
#include "px3700/service/Failure.h"
#include "px3700/service/PortTrouble.h"
#include "px3700/service/Rs485.h"
#include "px3700/service/Values.h"
#include "px3700/store/Store.h"
#include "px3700/trace/EventTrace.h"

namespace px3700::cli {

void Session::Note(int terminal, const std::string& what) const {
    std::fprintf(err, "px3700: terminal %d: %s\n", terminal, what.c_str());
    std::fflush(err);
}

// Tells the failure twice, as text on err and as an error with the terminal's number in the
// output.
void Session::Fail(int terminal, const std::string& what, const std::string& code,
                   const std::string& reply) const {
    Note(terminal, what);
    out.Error(code, what, Json{{"terminal", terminal}}, reply);
}

void Session::Fail(int terminal, const std::string& what, const px3700::host::Error& error) const {
    Fail(terminal, service::FailureText(what, error), service::ErrorCode(error),
         service::ReplyOf(error));
}

// A command without a case of its own is prepared as a settings command, so a new one of another
// kind needs its case here.
Task Prepare(const Invocation& o) {
    switch (o.command) {
    case Command::Poll:
        return PreparePoll(o);
    case Command::CardsList:
    case Command::CardsAdd:
    case Command::CardsDelete:
    case Command::CardsDeleteEntry:
    case Command::CardsClear:
        return PrepareCards(o);
    default:
        return PrepareSettings(o);
    }
}

// Makes an Output of its own because a failure can come before Run has made one, for instance from
// CheckValues.
void ReportFailure(const Invocation& options, std::FILE* out, std::FILE* err,
                   const std::string& code, const std::string& message) {
    std::fprintf(err, "px3700: %s\n", message.c_str());
    Output(options.json, out, CommandName(options.command), false).Error(code, message);
}

namespace {

// Runs `task` through the service of `route`; `held` says why the port was
// not opened (empty when --service asked for the service).
int RunThrough(const Invocation& options, const ServiceRoute& route, const Task& task,
               Output& output, std::FILE* out, std::FILE* err, const std::string& held) {
    // The reason the port was not opened leads each message below, joined by a semicolon, so the
    // user sees both troubles.
    const std::string why = held.empty() ? std::string() : held + "; ";
    // A service was found but no line of its configuration could be matched to the port, so there
    // is no line name to ask for.
    if (!route.trouble.empty()) {
        ReportFailure(options, out, err, "port",
                      why + "the service at " + route.url + ": " + route.trouble);
        return kExitPort;
    }
    if (!ServiceRuns(options.command)) {
        ReportFailure(
            options, out, err, "port",
            why + "the service at " + route.url +
                (options.command == Command::Poll
                     ? " polls this line (`px3700 status` and its API tell what it sees)"
                     : " does not run `" + std::string(CommandName(options.command)) + "`"));
        return kExitPort;
    }
    try {
        const std::unique_ptr<Terminals> terminals =
            TerminalsThrough(route, options.command, options.authority);
        // Said only once the terminals are made: a token that is needed but cannot be read throws
        // before this.
        if (!held.empty())
            std::fprintf(err, "px3700: %s is held by the service at %s: through it (line %s)\n",
                         options.port.c_str(), route.url.c_str(), route.line.c_str());
        if (options.trace || !options.captureFile.empty())
            std::fprintf(err,
                         "px3700: %s: the frames are the service's (its line's trace_file "
                         "and capture_file), not seen here\n",
                         options.trace ? "--trace" : "--capture");
        // No line is open in this process, so the session's line is null and the task has to work
        // through the terminals.
        Session session{nullptr, *terminals, output, err, options};
        return task(session);
    } catch (const px3700::client::ServiceError& e) {
        // Catches a ServiceError from making the terminals as well as one thrown in the middle of
        // the task.
        ReportFailure(options, out, err, "port", why + e.what());
        return kExitPort;
    }
}

} // namespace

int Run(const Invocation& options, std::FILE* out, std::FILE* err) {
    try {
        // The checks and the preparation come before PortLine::Start and Line::Open, so input
        // refused here leaves the port unopened.
        CheckValues(options);
        Task task = Prepare(options);
        CheckBeforePort(options);
        // A dry run sends nothing, on no line.
        const bool simulated = !options.portGiven && !options.dryRun;
        Output output(options.json, out, CommandName(options.command), simulated);
        if (options.dryRun)
            return ShowDryRun(options, output);
        // An explicit --service wins over opening the port: options.port then only tells which
        // line of the service is meant.
        if (!options.service.empty())
            return RunThrough(options, ServiceNamed(options.service, options.port), task, output,
                              out, err, "");
        // Declared before the opened line and so destroyed after it: a simulated line lives until
        // its user is gone. The port name below is a reference into this object.
        std::unique_ptr<PortLine> line = PortLine::Start(options.port, err);
        const std::string& port = line->PortName();
        px3700::host::LineOptions lineOptions;
        lineOptions.cancel = &StopToken(); // a signal ends the wait under way
        auto opened = px3700::host::Line::Open(port, lineOptions);
        if (!opened) {
            const std::string trouble =
                "cannot open " + port + ": " + service::PortTrouble(port, opened.error().reason);
            // A port the running service holds: the command goes through it.
            if (const auto service = ServiceHolding(port))
                return RunThrough(options, *service, task, output, out, err, trouble);
            ReportFailure(options, out, err, "port", trouble);
            return kExitPort;
        }
        // The port's RS-485 mode, asked for: a line without it would not work.
        px3700::service::Rs485Config rs485;
        rs485.enabled = options.rs485 || !options.rs485Delays.empty(); // delays ask for it too
        // The first delay is the one before sending, the second the one after. With another count,
        // Rs485Config keeps its own defaults.
        if (options.rs485Delays.size() == 2) {
            rs485.delayBeforeSendMs = static_cast<std::uint32_t>(options.rs485Delays[0]);
            rs485.delayAfterSendMs = static_cast<std::uint32_t>(options.rs485Delays[1]);
        }
        // Called even when the mode was not asked for, then with enabled false. An empty answer
        // means it was accepted.
        if (const std::string refused = px3700::service::ApplyRs485(port, rs485);
            !refused.empty()) {
            ReportFailure(options, out, err, "port",
                          "cannot use " + port + " in RS-485 mode: " + refused);
            return kExitPort;
        }
        std::shared_ptr<CaptureFile> capture;
        if (!options.captureFile.empty()) {
            try {
                // Made only after the port is open and set up, so a run that fails earlier does
                // not touch the capture file.
                capture = std::make_shared<CaptureFile>(options.captureFile);
            } catch (const std::system_error& e) {
                throw service::UsageError("--capture: cannot write " + options.captureFile + ": " +
                                          e.code().message());
            }
        }
        // --trace: one line on stderr for every frame, reply and fault;
        // --capture: one record each in the capture file.
        std::shared_ptr<std::FILE> trace;
        // The stream belongs to the caller, so the deleter does nothing and err stays open when
        // the last owner of the pointer goes.
        if (options.trace)
            trace.reset(err, [](std::FILE*) {});
        // An empty hook is not installed, which leaves the line untraced.
        if (px3700::host::TraceHook hook = MakeTraceHook(trace, "", capture))
            opened.value().SetTrace(std::move(hook));
        const std::unique_ptr<Terminals> terminals = TerminalsOn(opened.value());
        // The session points at the line and the terminals on this stack, so neither it nor a copy
        // may be used after the task returns.
        Session session{&opened.value(), *terminals, output, err, options};
        return task(session);
    } catch (const service::UsageError& e) {
        ReportFailure(options, out, err, "usage", e.what());
        return kExitUsage;
    } catch (const PortError& e) {
        ReportFailure(options, out, err, "port", e.what());
        return kExitPort;
    } catch (const px3700::store::Failure& e) {
        // A store failure shares its exit status with a port failure; only the code in the output,
        // store or port, tells them apart.
        ReportFailure(options, out, err, "store", e.what());
        return kExitPort;
    }
}

} // namespace px3700::cli
