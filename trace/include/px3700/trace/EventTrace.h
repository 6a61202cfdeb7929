// The host engine's trace events in the serial trace's layout
// (px3700/trace/TraceFormat.h): what `px3700 --trace` and a service line's
// trace write.
#pragma once

#include <cstdint>
#include <string>

#include "px3700/host/Trace.h"
#include "px3700/trace/TraceFormat.h"

namespace px3700::trace {

// The name of an event's fault in the trace: for a malformed reply, what its
// validation found wrong (length, checksum, nul: the event's reason); for the
// others, the kind. Static storage.
const char* TraceFault(const px3700::host::TraceEvent& event);

// Formats the host engine's trace events, with the times counted from the
// moment given (on the line's clock, Line::NowMs()).
class TraceFormatter {
public:
    explicit TraceFormatter(std::uint64_t startMs) : startMs_(startMs) {}
    std::string Format(const px3700::host::TraceEvent& event) const;

private:
    std::uint64_t startMs_;
};

} // namespace px3700::trace
