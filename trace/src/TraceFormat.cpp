// The serial trace's layout.
#include "px3700/trace/TraceFormat.h"

#include <cstdio>

namespace px3700::trace {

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

} // namespace px3700::trace
