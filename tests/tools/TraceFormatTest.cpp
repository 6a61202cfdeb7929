// The serial trace's layout: one line per frame, reply and fault.
#include <gtest/gtest.h>

#include "px3700/trace/EventTrace.h"
#include "px3700/wire/Reply.h"

namespace {

using px3700::host::Direction;
using px3700::host::Errc;
using px3700::host::TraceEvent;

// A case whose line is nullptr has its expected text put together in the loop below. An empty
// fault and a code of 0 mean that the line names neither.
struct TraceCase {
    const char* name;
    long long atMs; // on the line's clock; the trace began at 1000
    Direction direction;
    int terminal;
    std::string bytes;
    std::optional<Errc> fault;
    char code;
    const char* line;
    // What the exchange's validation found (a malformed reply's ReplyStatus).
    px3700::wire::ReplyStatus reason = px3700::wire::ReplyStatus::ok;
};

// Each case compares a whole line, so column widths and escapes are checked together. The time
// counts from the start of the trace, right-aligned in six columns: 1031 - 1000 is shown as 31
// behind four blanks, while 1000000 takes the seven columns it needs. Terminal numbers have three
// digits. CR and LF become \r and \n, a backslash is doubled, and the bytes 0x00 and 0xE1 become
// \x00 and \xE1.
TEST(TraceFormatter, OneLinePerFrameReplyAndFault) {
    const TraceCase cases[] = {
        {"a frame sent",
         1000,
         Direction::to_terminal,
         1,
         "L001:I,0396\r",
         {},
         0,
         "     0 > T001 L001:I,0396\\r"},
        {"a valid reply and its code",
         1031,
         Direction::from_terminal,
         1,
         "L001:R,0405\r",
         {},
         'R',
         "    31 < T001 L001:R,0405\\r code R"},
        {"a silence", 1281, Direction::from_terminal, 2, "", Errc::timeout, 0,
         "   281 < T002 fault: time-out"},
        {"a reply cut off", 1281, Direction::from_terminal, 2, "L002:T,8", Errc::timeout, 0,
         "   281 < T002 L002:T,8 fault: time-out"},
        {"a wrong checksum", 1040, Direction::from_terminal, 1, "L001:R,0406\r", Errc::malformed, 0,
         "    40 < T001 L001:R,0406\\r fault: checksum", px3700::wire::ReplyStatus::bad_checksum},
        {"a reply too short", 1040, Direction::from_terminal, 1, "L001:R\r", Errc::malformed, 0,
         "    40 < T001 L001:R\\r fault: length", px3700::wire::ReplyStatus::bad_length},
        {"a NUL inside", 1040, Direction::from_terminal, 1, std::string("L001:R,\0,0405\r", 14),
         Errc::malformed, 0, "    40 < T001 L001:R,\\x00,0405\\r fault: nul",
         px3700::wire::ReplyStatus::nul_inside},
        {"no CR within the longest reply", 1040, Direction::from_terminal, 1, std::string(75, 'x'),
         Errc::malformed, 0, nullptr, px3700::wire::ReplyStatus::bad_length},
        {"control, Latin-1 and backslash bytes",
         1002,
         Direction::to_terminal,
         999,
         "L999:R, 5, 3,v\xE1lida\\\n",
         {},
         0,
         "     2 > T999 L999:R, 5, 3,v\\xE1lida\\\\\\n"},
        {"a command refused before it went out", 1000, Direction::to_terminal, 7, "R, 5, 3,\r",
         Errc::line_break, 0, "     0 > T007 R, 5, 3,\\r fault: line break"},
        {"the line gone", 1001, Direction::to_terminal, 1, "L001:I,0396\r", Errc::line_lost, 0,
         "     1 > T001 L001:I,0396\\r fault: line lost"},
        {"a stop", 1500, Direction::from_terminal, 1, "", Errc::cancelled, 0,
         "   500 < T001 fault: cancelled"},
        {"a long run widens the time",
         1001000,
         Direction::to_terminal,
         1,
         "L001:I,0396\r",
         {},
         0,
         "1000000 > T001 L001:I,0396\\r"},
    };
    // The start is on the same scale as atMs, milliseconds since the steady clock's epoch, so an
    // event at 1000 is shown at 0.
    const px3700::trace::TraceFormatter format(1000);
    for (const TraceCase& c : cases) {
        TraceEvent e;
        e.time = std::chrono::steady_clock::time_point(std::chrono::milliseconds(c.atMs));
        e.direction = c.direction;
        e.terminal = c.terminal;
        e.bytes = c.bytes;
        e.fault = c.fault;
        e.code = c.code;
        // For a malformed reply the reason picks the word after "fault:": bad_checksum gives
        // "checksum", bad_length "length" and nul_inside "nul". The other cases leave it at ok,
        // and their word comes from the fault alone.
        e.reason = static_cast<long>(c.reason);
        const std::string line = format.Format(e);
        // Only the reply of 75 bytes without a CR has no line of its own; its text is built from
        // the same 75 characters.
        if (c.line != nullptr)
            EXPECT_EQ(line, c.line) << c.name;
        else
            EXPECT_EQ(line, "    40 < T001 " + std::string(75, 'x') + " fault: length") << c.name;
    }
}

// Here the parts come ready-made: ms already counts from the start of the trace, and the fault is
// a text instead of an Errc.
TEST(FormatTraceLine, BuildsTheSameLayoutFromItsParts) {
    px3700::trace::TraceLine line;
    line.ms = 12;
    line.toTerminal = false;
    line.terminal = 3;
    line.bytes = "L003:X,0410\r";
    line.code = 'X';
    EXPECT_EQ(px3700::trace::FormatTraceLine(line), "    12 < T003 L003:X,0410\\r code X");
    // Emptying bytes and code on the same object checks that neither leaves a gap: the fault
    // follows the terminal after a single space.
    line.bytes = {};
    line.code = 0;
    line.fault = "time-out";
    EXPECT_EQ(px3700::trace::FormatTraceLine(line), "    12 < T003 fault: time-out");
}

} // namespace
