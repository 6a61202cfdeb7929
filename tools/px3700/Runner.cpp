#include "Runner.h"

#include <memory>

#include "Failure.h"
#include "PortLine.h"
#include "Session.h"
#include "Signals.h"
#include "TraceFormat.h"
#include "Values.h"
#include "win32/ErrorText.h"

namespace px3700host {

void Session::Fail(int terminal, const std::string& what) const {
    std::fprintf(err, "px3700: terminal %d: %s\n", terminal, what.c_str());
    std::fflush(err);
}

void Session::Fail(int terminal, const std::string& what, const px3700::host::Error& error) const {
    Fail(terminal, FailureText(what, error));
}

namespace {

// --trace: one line on stderr for every frame, reply and fault.
void TraceTo(px3700::host::Line& line, std::FILE* err) {
    const TraceFormatter format(px3700::host::Line::NowMs());
    line.SetTrace([format, err](const px3700::host::TraceEvent& event) {
        const std::string text = format.Format(event) + "\n";
        std::fwrite(text.data(), 1, text.size(), err);
        std::fflush(err);
    });
}

} // namespace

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
        px3700::host::LineOptions lineOptions;
        lineOptions.cancel = &StopToken(); // a signal ends the wait under way
        auto opened = px3700::host::Line::Open(port, lineOptions);
        if (!opened) {
            // The platform layer reports the system's own error number.
            std::fprintf(err, "px3700: cannot open %s: %s\n", port.c_str(),
                         win32::ErrorText(static_cast<DWORD>(opened.error().reason)).c_str());
            return kExitPort;
        }
        if (options.trace)
            TraceTo(opened.value(), err);
        Output output(options.json, out);
        Session session{opened.value(), output, err, options};
        return task(session);
    } catch (const UsageError& e) {
        std::fprintf(err, "px3700: %s\n", e.what());
        return kExitUsage;
    } catch (const PortError& e) {
        std::fprintf(err, "px3700: %s\n", e.what());
        return kExitPort;
    }
}

} // namespace px3700host
