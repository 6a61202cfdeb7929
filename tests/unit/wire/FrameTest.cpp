// Request frames and their fit limit, and the checksum, against literal bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "Guarded.h"
#include "ReplyCases.h"
#include "px3700/wire/Checksum.h"
#include "px3700/wire/Frame.h"

namespace {

namespace wire = px3700::wire;
using px3700::testing::FitCase;
using px3700::testing::WorkedFrame;

using GuardedFrame = px3700::testing::Guarded<wire::kBufferSize>;

class Frames : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(Frames, AreBuiltByteForByte) {
    GuardedFrame f;
    std::size_t length = 0;
    ASSERT_EQ(wire::BuildFrame(GetParam().terminal, GetParam().command, f.out, length),
              wire::FrameError::ok);
    EXPECT_EQ(std::string_view(f.out, length), GetParam().frame);
    EXPECT_EQ(f.out[length], '\0');
    EXPECT_TRUE(f.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(Worked, Frames, ::testing::ValuesIn(px3700::testing::kWorkedFrames),
                         [](const ::testing::TestParamInfo<WorkedFrame>& p) {
                             return std::string(p.param.name);
                         });

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, RefusesWhatWouldNotFitOrWouldSplitTheFrame) {
    GuardedFrame f;
    std::size_t length = 0;
    const wire::FrameError result =
        wire::BuildFrame(GetParam().terminal, GetParam().command, f.out, length);
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(wire::CommandFits(GetParam().terminal, GetParam().command),
              GetParam().result == wire::FrameError::ok);
    EXPECT_TRUE(f.GuardIntact());
    if (result == wire::FrameError::ok) {
        EXPECT_LE(length, wire::kBufferSize - 1);
        EXPECT_EQ(std::string_view(f.out, length).find_first_of("\r\n"), length - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, Fit, ::testing::ValuesIn(px3700::testing::kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Fit, ExtremeTerminalNumbersNeverOverrunTheArea) {
    for (int terminal : {INT_MIN, INT_MAX, -99, 99999}) {
        GuardedFrame f;
        std::size_t length = 0;
        EXPECT_EQ(wire::BuildFrame(terminal, "I", f.out, length), wire::FrameError::ok);
        const std::string head = "L" + std::to_string(terminal) + ":I,";
        EXPECT_EQ(std::string_view(f.out, length).substr(0, head.size()), head);
        EXPECT_EQ(wire::BuildFrame(terminal, std::string(500, 'a'), f.out, length),
                  wire::FrameError::too_long);
        EXPECT_TRUE(f.GuardIntact()) << terminal;
    }
}

// The room of a command checked before its terminal is known: a command of that
// many characters fits the frame of the lowest and the highest terminal, one
// more does not for some terminal, with the checksum as long as it may be.
TEST(Fit, TheRoomOfACommandFitsEveryTerminalAndNotOneCharacterMore) {
    struct Case {
        const char* name;
        char fill;
        std::size_t room;
    };
    const Case cases[] = {
        {"ascii", 'x', 68},
        {"latin1 (a negative checksum)", '\xE1', 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fits(c.room, c.fill);
        EXPECT_EQ(wire::CommandRoom(fits), c.room);
        for (int terminal : {wire::kMinTerminal, wire::kMaxTerminal})
            EXPECT_TRUE(wire::CommandFits(terminal, fits)) << terminal;
        const std::string more(c.room + 1, c.fill);
        EXPECT_FALSE(wire::CommandFits(wire::kMinTerminal, more) &&
                     wire::CommandFits(wire::kMaxTerminal, more));
    }
}

// The head that names a terminal, at the start of a text: what it is, whose it
// is, and what may still become one as bytes come in.
struct HeadCase {
    const char* name;
    std::string_view text;
    std::size_t length; // HeadLength
    int terminal;
    bool isHeadOf; // IsHeadOf(text, terminal)
    bool mayBegin; // MayBeginHead
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class Heads : public ::testing::TestWithParam<HeadCase> {};

TEST_P(Heads, AreReadAsTheFrameWritesThem) {
    const HeadCase& c = GetParam();
    EXPECT_EQ(wire::HeadLength(c.text), c.length);
    EXPECT_EQ(wire::IsHeadOf(c.text, c.terminal), c.isHeadOf);
    EXPECT_EQ(wire::MayBeginHead(c.text), c.mayBegin);
}

INSTANTIATE_TEST_SUITE_P(
    Frame, Heads,
    ::testing::Values(HeadCase{"terminal_1", "L001:R,0405", 5, 1, true, true},
                      HeadCase{"terminal_1_is_not_2", "L001:R,0405", 5, 2, false, true},
                      HeadCase{"terminal_12", "L012:A?,", 5, 12, true, true},
                      HeadCase{"terminal_12_is_not_120", "L012:A?,", 5, 120, false, true},
                      HeadCase{"terminal_1000", "L1000:I,", 6, 1000, true, true},
                      HeadCase{"terminal_100_is_not_1000", "L1000:I,", 6, 100, false, true},
                      HeadCase{"negative_terminal", "L-01:I,", 5, -1, true, true},
                      HeadCase{"head_alone", "L002:", 5, 2, true, true},
                      HeadCase{"two_digits_are_no_head", "L12:X,", 0, 12, false, false},
                      // A head of no terminal's frame ("%03d" pads to three), still a head.
                      HeadCase{"padded_to_four", "L0012:X,", 6, 12, false, true},
                      HeadCase{"no_colon_yet", "L00", 0, 0, false, true},
                      HeadCase{"letter_alone", "L", 0, 1, false, true},
                      HeadCase{"sign_alone", "L-", 0, 1, false, true},
                      HeadCase{"empty", "", 0, 1, false, true},
                      HeadCase{"letter_then_comma", "L12,", 0, 12, false, false},
                      HeadCase{"sign_without_digits", "L-:X", 0, 1, false, false},
                      HeadCase{"lower_case", "l001:X,", 0, 1, false, false},
                      HeadCase{"noise_first", "#L001:X,", 0, 1, false, false},
                      HeadCase{"cr_first", "\rL001:", 0, 1, false, false}),
    [](const ::testing::TestParamInfo<HeadCase>& p) { return std::string(p.param.name); });

TEST(Heads, AreTheHeadsOfTheirFrames) {
    for (const WorkedFrame& f : px3700::testing::kWorkedFrames) {
        EXPECT_TRUE(wire::IsHeadOf(f.frame, f.terminal)) << f.name;
        EXPECT_FALSE(wire::IsHeadOf(f.frame, f.terminal + 1)) << f.name;
        EXPECT_EQ(f.frame[wire::HeadLength(f.frame) - 1], ':') << f.name;
    }
    for (int terminal : {INT_MIN, INT_MAX}) {
        const std::string head = "L" + std::to_string(terminal) + ":";
        EXPECT_TRUE(wire::IsHeadOf(head + "X,", terminal));
        EXPECT_EQ(wire::HeadLength(head + "X,"), head.size());
        EXPECT_LE(head.size(), wire::kMaxHead);
    }
}

TEST(FrameError, EveryOutcomeHasItsOwnText) {
    std::set<std::string> texts;
    for (auto e : {wire::FrameError::ok, wire::FrameError::too_long, wire::FrameError::line_break,
                   wire::FrameError::nul_inside})
        texts.insert(wire::ToText(e));
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts.count(""), 0u);
}

struct ChecksumCase {
    const char* name;
    std::string text;
    int expected;
    std::string written; // as "%04d" writes it
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class Checksums : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksums, AreTheSignedByteSumKeepingItsSign) {
    EXPECT_EQ(wire::Checksum(GetParam().text), GetParam().expected);
    char text[wire::kMaxChecksumChars + 1];
    const std::size_t length = wire::ChecksumText(GetParam().expected, text);
    EXPECT_EQ(std::string(text, length), GetParam().written);
    EXPECT_EQ(text[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Sums, Checksums,
    ::testing::Values(
        ChecksumCase{"poll", "L001:I,", 396, "0396"}, ChecksumCase{"empty", "", 0, "0000"},
        ChecksumCase{"e_acute_counts_minus_23", "\xE9", -23, "-023"},
        ChecksumCase{"minus_five", "\xFB", -5, "-005"},
        ChecksumCase{"nul_counts_nothing", std::string("A\0B", 3), 131, "0131"},
        ChecksumCase{"negative_four_digits", std::string(10, '\x80'), -1280, "-1280"},
        ChecksumCase{"negative_beyond_ten_thousand", std::string(100, '\x80'), -2800, "-2800"},
        ChecksumCase{"positive_beyond_ten_thousand", std::string(100, 'z'), 2200, "2200"},
        // 16909321 x 127 passes 2^31 - 1: the 32-bit sum wraps.
        ChecksumCase{"wraps_at_32_bits", std::string(16909321, '\x7F'), -3529, "-3529"},
        ChecksumCase{"highest_remainder", std::string(101, 'c'), 9999, "9999"},
        ChecksumCase{"lowest_remainder", std::string(78, '\x81') + "\xA3", -9999, "-9999"}),
    [](const ::testing::TestParamInfo<ChecksumCase>& p) { return std::string(p.param.name); });

} // namespace
