#include "Runner.h"

#include <cstring>
#include <memory>

#include "Checks.h"
#include "Conversation.h"
#include "DryRun.h"
#include "PortLine.h"
#include "Session.h"
#include "Values.h"

namespace px3700host {

void Session::Fail(int terminal, const std::string& what, const std::string& kind,
                   const std::string& reply) const {
    std::fprintf(err, "px3700: terminal %d: %s\n", terminal, what.c_str());
    std::fflush(err);
    Json details = {{"terminal", terminal}};
    if (!reply.empty())
        details["reply"] = reply;
    out.Error(kind, what, details);
}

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

void ReportFailure(const Invocation& options, std::FILE* out, std::FILE* err,
                   const std::string& kind, const std::string& message) {
    std::fprintf(err, "px3700: %s\n", message.c_str());
    Output(options.json, out, CommandName(options.command), false).Error(kind, message);
}

int Run(const Invocation& options, std::FILE* out, std::FILE* err) {
    try {
        CheckValues(options);
        Task task = Prepare(options);
        CheckBeforePort(options);
        // A dry run sends nothing, on no line.
        const bool simulated = !options.portGiven && !options.dryRun;
        Output output(options.json, out, CommandName(options.command), simulated);
        if (options.dryRun)
            return ShowDryRun(options, output);
        std::unique_ptr<PortLine> line = PortLine::Start(options.port, err);
        const std::string& port = line->PortName();
        TPx3700 px(nullptr);
        Conversation conversation(px, options.trace ? err : nullptr);
        std::string name = port;
        if (px.AbrePuerto(name.data()) != 1) {
            const DWORD error = GetLastError();
            ReportFailure(options, out, err, "port",
                          "cannot open " + port + ": " + std::strerror(static_cast<int>(error)));
            return kExitPort;
        }
        Session session{px, conversation, output, err, options};
        const int status = task(session);
        px.CierraPuerto();
        return status;
    } catch (const UsageError& e) {
        ReportFailure(options, out, err, "usage", e.what());
        return kExitUsage;
    } catch (const PortError& e) {
        ReportFailure(options, out, err, "port", e.what());
        return kExitPort;
    }
}

} // namespace px3700host
