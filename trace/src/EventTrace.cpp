// The host engine's trace events as lines of the serial trace.
#include "px3700/trace/EventTrace.h"

#include <chrono>

#include "px3700/wire/Reply.h"

namespace px3700::trace {

namespace host = px3700::host;
namespace wire = px3700::wire;

const char* TraceFault(const host::TraceEvent& event) {
    switch (*event.fault) {
    case host::Errc::timeout:
        return "time-out";
    case host::Errc::malformed:
        // As the exchange's validation of the reply found it.
        switch (static_cast<wire::ReplyStatus>(event.reason)) {
        case wire::ReplyStatus::bad_checksum:
            return "checksum";
        case wire::ReplyStatus::nul_inside:
            return "nul";
        default:
            return "length";
        }
    case host::Errc::not_open:
        return "not open";
    case host::Errc::too_long:
        return "too long";
    case host::Errc::line_break:
        return "line break";
    case host::Errc::write_failed:
        return "write failed";
    case host::Errc::line_lost:
        return "line lost";
    case host::Errc::cancelled:
        return "cancelled";
    default:
        return host::Describe(*event.fault);
    }
}

std::string TraceFormatter::Format(const host::TraceEvent& event) const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(event.time.time_since_epoch())
            .count();
    TraceLine line;
    line.ms = ms - static_cast<std::int64_t>(startMs_);
    line.toTerminal = event.direction == host::Direction::to_terminal;
    line.terminal = event.terminal;
    line.bytes = event.bytes;
    line.code = event.code;
    if (event.fault)
        line.fault = TraceFault(event);
    return FormatTraceLine(line);
}

} // namespace px3700::trace
