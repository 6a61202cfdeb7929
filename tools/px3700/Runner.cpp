#include "Runner.h"

#include <cstring>
#include <memory>

#include "Conversation.h"
#include "PortLine.h"
#include "Session.h"
#include "Values.h"
#include "win32/ErrorText.h"

namespace px3700host {

void Session::Fail(int terminal, const std::string& what) const {
    std::fprintf(err, "px3700: terminal %d: %s\n", terminal, what.c_str());
    std::fflush(err);
}

Task Prepare(const Invocation& o) {
    switch (o.command) {
    case Command::Poll:
        return PreparePoll(o);
    case Command::CardsList:
    case Command::CardsAdd:
    case Command::CardsDelete:
    case Command::CardsDeleteAll:
        return PrepareCards(o);
    default:
        return PrepareSettings(o);
    }
}

int Run(const Invocation& options, std::FILE* out, std::FILE* err) {
    try {
        Task task = Prepare(options);
        std::unique_ptr<PortLine> line = PortLine::Start(options.port, err);
        const std::string& port = line->PortName();
        TPx3700 px(nullptr);
        Conversation conversation(px, options.trace ? err : nullptr);
        std::string name = port;
        if (px.AbrePuerto(name.data()) != 1) {
            const DWORD error = GetLastError();
            std::fprintf(err, "px3700: cannot open %s: %s\n", port.c_str(),
                         win32::ErrorText(error).c_str());
            return kExitPort;
        }
        Output output(options.json, out);
        Session session{px, conversation, output, err, options};
        const int status = task(session);
        px.CierraPuerto();
        return status;
    } catch (const UsageError& e) {
        std::fprintf(err, "px3700: %s\n", e.what());
        return kExitUsage;
    } catch (const PortError& e) {
        std::fprintf(err, "px3700: %s\n", e.what());
        return kExitPort;
    }
}

} // namespace px3700host
