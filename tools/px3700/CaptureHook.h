// The line's trace hook turned into records of a capture file: what --capture
// hangs on the host engine's Line.
#pragma once

#include <chrono>
#include <optional>

#include "Capture.h"
#include "px3700/host/Trace.h"

namespace px3700::cli {

// The capture's fault for a trace event: its error kind, and for a malformed
// reply what was wrong with its bytes (checksum, length, a NUL).
CaptureFault FaultOf(const px3700::host::TraceEvent& event);

// Writes each trace event to `file`, with the wall-clock time of the event:
// the line's monotonic time of the first event is taken as the wall-clock time
// it was seen, and every later one keeps its distance from it (so a run on the
// virtual clock keeps its simulated timing). Not thread safe: one line, one
// thread, as the hook is called.
class CaptureHook {
public:
    explicit CaptureHook(CaptureFile& file) : file_(file) {}

    void operator()(const px3700::host::TraceEvent& event);

    // False once a write failed.
    bool Ok() const { return ok_; }

private:
    CaptureFile& file_;
    std::optional<std::chrono::steady_clock::time_point> firstSteady_;
    std::chrono::system_clock::time_point firstWall_;
    bool ok_ = true;
};

} // namespace px3700::cli
