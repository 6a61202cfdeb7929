// What --trace and --capture hang on a line: the serial trace as text, the
// frames in a capture file; for one command's line, and for each line of
// `px3700 serve` (its own files from the configuration, or the command line's).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "Capture.h"
#include "px3700/host/Trace.h"
#include "px3700/service/Service.h"

namespace px3700::cli {

// A hook writing each event's trace line to `trace` (may be null), each line
// begun with `prefix`, and its record to `capture` (may be null). Empty when
// both are null. Times count from now, on the line's clock.
px3700::host::TraceHook MakeTraceHook(std::shared_ptr<std::FILE> trace, std::string prefix,
                                      std::shared_ptr<CaptureFile> capture);

// The path a line of the service captures to when the command line names
// `capture` for all: "cap.pcap" for the line "front" is "cap-front.pcap".
std::string CapturePathOf(const std::string& capture, const std::string& line);

// The hooks of `px3700 serve`: a line's trace goes to its "trace_file"
// (appended), else with --trace (`traceOnErr`) to `err`, each line of it begun
// with the line's name; its capture to its "capture_file", else to
// CapturePathOf(`capture`) when the command line names one. A file that cannot
// be written throws std::runtime_error naming it.
px3700::service::LineHooks ServeHooks(bool traceOnErr, std::string capture, std::FILE* err);

} // namespace px3700::cli
