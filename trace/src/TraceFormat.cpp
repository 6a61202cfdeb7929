#include "px3700/trace/TraceFormat.h"

#include <chrono>
#include <cstdio>

#include "px3700/wire/Reply.h"

namespace px3700host {

namespace host = px3700::host;
namespace wire = px3700::wire;

namespace {

// Six places keep a trace of a few minutes in columns; longer ones widen.
constexpr int kTimeWidth = 6;

} // namespace

std::string TraceBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string FormatTraceLine(const TraceLine& line) {
    char head[48];
    std::snprintf(head, sizeof head, "%*lld %c T%03d", kTimeWidth, static_cast<long long>(line.ms),
                  line.toTerminal ? '>' : '<', line.terminal);
    std::string text = head;
    if (!line.bytes.empty())
        text += " " + TraceBytes(line.bytes);
    if (line.code != 0)
        text += std::string(" code ") + TraceBytes(std::string_view(&line.code, 1));
    if (!line.fault.empty())
        text += std::string(" fault: ") + std::string(line.fault);
    return text;
}

const char* TraceFault(host::Errc fault, std::string_view bytes) {
    switch (fault) {
    case host::Errc::timeout:
        return "time-out";
    case host::Errc::malformed: {
        // What the bytes say is wrong, as the reply's validation finds it.
        if (!bytes.empty() && bytes.back() == '\r')
            bytes.remove_suffix(1);
        else if (bytes.size() >= wire::kMaxReplyBytes)
            return "length"; // no CR within the longest reply
        switch (wire::ValidateReply(bytes)) {
        case wire::ReplyStatus::bad_checksum:
            return "checksum";
        case wire::ReplyStatus::nul_inside:
            return "nul";
        default:
            return "length";
        }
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
        return host::Describe(fault);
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
        line.fault = TraceFault(*event.fault, event.bytes);
    return FormatTraceLine(line);
}

} // namespace px3700host
