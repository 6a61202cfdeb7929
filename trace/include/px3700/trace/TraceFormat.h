// The serial trace: one line of text for every frame sent, every reply
// received and every fault, in one layout shared by `px3700 --trace`, the
// simulator's log and anything else that shows a line's traffic. The layout
// alone, with no host code, so that the simulator shares it and nothing else;
// px3700/trace/EventTrace.h formats the host engine's trace events in it.
//
//   <ms> <dir> T<terminal> [<bytes>][ code <c>][ fault: <what>]
//
//   ms        milliseconds since the trace began, a whole number padded to six
//             places ("    12", "123456", "1234567")
//   dir       '>' host to terminal, '<' terminal to host
//   terminal  the terminal's number in three digits, as in the frame (T001)
//   bytes     the frame or the reply as it went on the line: printable ASCII as
//             it is, CR as \r, LF as \n, a backslash as \\ and every other byte
//             as \xHH; left out (with its blank) when nothing came
//   code      the reply code of a valid reply
//   what      time-out, length, checksum, nul, not open, too long, line break,
//             write failed, line lost, cancelled
//
// For example, a poll that found nothing and a silent terminal:
//
//       0 > T001 L001:I,0396\r
//      31 < T001 L001:R,0405\r code R
//      31 > T002 L002:I,0397\r
//     281 < T002 fault: time-out
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace px3700::trace {

// One line of the trace, in its parts.
struct TraceLine {
    std::int64_t ms = 0; // since the trace began
    bool toTerminal = true;
    int terminal = 0;
    std::string_view bytes; // as they went on the line
    char code = 0;          // the reply code of a valid reply, 0 for none
    std::string_view fault; // what went wrong, empty for nothing
};

// The line of text, without a line end. Pure, thread safe.
std::string FormatTraceLine(const TraceLine& line);

// Bytes as the trace shows them (see the layout above).
std::string TraceBytes(std::string_view bytes);

} // namespace px3700::trace
