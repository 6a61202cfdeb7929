// The trace and the capture of a line, as hooks on the host engine's Line.
#include "TraceHooks.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "CaptureHook.h"
#include "px3700/host/Line.h"
#include "px3700/trace/EventTrace.h"

namespace px3700::cli {

namespace host = px3700::host;

host::TraceHook MakeTraceHook(std::shared_ptr<std::FILE> trace, std::string prefix,
                              std::shared_ptr<CaptureFile> capture) {
    if (!trace && !capture)
        return {};
    const trace::TraceFormatter format(host::Line::NowMs());
    std::shared_ptr<CaptureHook> record;
    if (capture)
        record = std::make_shared<CaptureHook>(*capture);
    return [format, trace, prefix, capture, record](const host::TraceEvent& event) {
        if (trace) {
            const std::string text = prefix + format.Format(event) + "\n";
            std::fwrite(text.data(), 1, text.size(), trace.get());
            std::fflush(trace.get());
        }
        if (record)
            (*record)(event);
    };
}

std::string CapturePathOf(const std::string& capture, const std::string& line) {
    const std::size_t slash = capture.rfind('/');
    const std::size_t dot = capture.rfind('.');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash + 2))
        return capture + "-" + line;
    return capture.substr(0, dot) + "-" + line + capture.substr(dot);
}

px3700::service::LineHooks ServeHooks(bool traceOnErr, std::string capture, std::FILE* err) {
    return [traceOnErr, capture, err](const px3700::service::LineConfig& line) {
        std::shared_ptr<std::FILE> trace;
        std::string prefix;
        if (!line.traceFile.empty()) {
            std::FILE* file = std::fopen(line.traceFile.c_str(), "a");
            if (file == nullptr)
                throw std::runtime_error("trace_file: cannot write " + line.traceFile + ": " +
                                         std::strerror(errno));
            trace.reset(file, std::fclose);
        } else if (traceOnErr) {
            trace.reset(err, [](std::FILE*) {});
            prefix = line.name + " ";
        }
        const std::string path = !line.captureFile.empty() ? line.captureFile
                                 : capture.empty()         ? std::string()
                                                           : CapturePathOf(capture, line.name);
        std::shared_ptr<CaptureFile> file;
        if (!path.empty()) {
            try {
                file = std::make_shared<CaptureFile>(path);
            } catch (const std::system_error& e) {
                throw std::runtime_error("capture: cannot write " + path + ": " +
                                         e.code().message());
            }
        }
        return MakeTraceHook(trace, prefix, file);
    };
}

} // namespace px3700::cli
