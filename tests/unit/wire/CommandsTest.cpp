// Command texts: every formatted command against its literal text, the cut at
// the buffer, and verdicts cut until their frame fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "Guarded.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Frame.h"

namespace {

namespace wire = px3700::wire;
namespace commands = px3700::wire::commands;
using Area = char[wire::kBufferSize];

using GuardedArea = px3700::testing::Guarded<wire::kBufferSize>;

struct CommandCase {
    const char* name;
    std::function<std::size_t(Area&)> format;
    std::string expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, AreSpelledAsTheTerminalReadsThem) {
    GuardedArea a;
    const std::size_t length = GetParam().format(a.out);
    EXPECT_EQ(std::string(a.out), GetParam().expected.substr(0, wire::kBufferSize - 1));
    EXPECT_EQ(length, GetParam().expected.size());
    EXPECT_TRUE(a.GuardIntact());
}

const wire::Card kCard{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12};
const wire::MemoryConfig kMem{1, 99, 3, 99, 5, 6, 7, 8, 9, 10, 11, 12};
const std::string kLongText(70, 't');

INSTANTIATE_TEST_SUITE_P(
    Texts, Commands,
    ::testing::Values(
        CommandCase{"admit", [](Area& a) { return commands::FormatAdmit(a, 5, 3, "abc"); },
                    "R, 5, 3,abc"},
        CommandCase{"admit_negative", [](Area& a) { return commands::FormatAdmit(a, -5, 0, ""); },
                    "R, -5, 0,"},
        CommandCase{"refuse_empty", [](Area& a) { return commands::FormatRefuse(a, ""); }, "C, 0,"},
        CommandCase{"refuse_message", [](Area& a) { return commands::FormatRefuse(a, "no"); },
                    "C, 0,no"},
        CommandCase{"passage", [](Area& a) { return commands::FormatPassage(a, 2); }, "P,2"},
        CommandCase{"card_add", [](Area& a) { return commands::FormatCardAdd(a, kCard); },
                    "A,1,2,3,4,5,6,7,8,9,10,11,-12"},
        CommandCase{"card_add_extremes",
                    [](Area& a) {
                        return commands::FormatCardAdd(
                            a, {INT_MIN, INT_MAX, INT_MIN, INT_MAX, 0, 0, 0, 0, 0, 0, 0, 0});
                    },
                    "A,-2147483648,2147483647,-2147483648,2147483647,0,0,0,0,0,0,0,0"},
        CommandCase{"card_delete", [](Area& a) { return commands::FormatCardDelete(a, 5, 9); },
                    "D,0,5,9"},
        CommandCase{"memory_write_leaves_MAC_and_NCR_empty",
                    [](Area& a) { return commands::FormatMemoryWrite(a, kMem); },
                    "E,1,,3,,5,6,7,8,9,10,11,12"},
        CommandCase{"periods",
                    [](Area& a) { return commands::FormatPeriods(a, 1, 2, "ab", "c,d", 3); },
                    "H,1,2,ab,c,d,3"},
        CommandCase{"periods_cut_at_the_area",
                    [](Area& a) { return commands::FormatPeriods(a, 1, 2, kLongText, "x", 3); },
                    "H,1,2," + kLongText + ",x,3"},
        CommandCase{"band",
                    [](Area& a) {
                        return commands::FormatBandWrite(a, {1, -2, 3, 0, 5, 6, 7, 2147483647});
                    },
                    "F,1,-2,3,0,5,6,7,2147483647"},
        CommandCase{"parameters",
                    [](Area& a) {
                        return commands::FormatParameters(a, {8, 7, 6, 5, 4, 3, 2, 1});
                    },
                    "J,8,7,6,5,4,3,2,1"},
        CommandCase{"clock",
                    [](Area& a) {
                        return commands::FormatClock(a, {24, 12, 31, 23, 59, 58});
                    },
                    "K,24,12,31,23,59,58"},
        CommandCase{"time_ends_in_a_comma",
                    [](Area& a) {
                        return commands::FormatTime(a, {1, 2, 3, 4, 5, 6, 7});
                    },
                    "V,1,2,3,4,5,6,7,"},
        CommandCase{"prefix", [](Area& a) { return commands::FormatPrefixRead(a, 4); }, "G?,4"},
        CommandCase{"system_message_ends_in_a_comma",
                    [](Area& a) { return commands::FormatSystemMessage(a, 3); }, "X?,3,"}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

struct FitCase {
    const char* name;
    int terminal;
    bool admit;
    std::string message;
    std::size_t kept;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class VerdictFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(VerdictFit, CutsTheMessageUntilTheFrameFits) {
    const FitCase& c = GetParam();
    GuardedArea a;
    const std::size_t kept = c.admit ? commands::FitAdmit(a.out, c.terminal, 5, 3, c.message)
                                     : commands::FitRefuse(a.out, c.terminal, c.message);
    EXPECT_EQ(kept, c.kept);
    const std::string expected = (c.admit ? "R, 5, 3," : "C, 0,") + c.message.substr(0, c.kept);
    EXPECT_EQ(std::string(a.out), expected);
    EXPECT_TRUE(wire::CommandFits(c.terminal, a.out));
    EXPECT_TRUE(a.GuardIntact());
}

// With terminal 1 and a four-character checksum a frame holds 68 characters of
// command: "C, 0," leaves 63 for the message, "R, 5, 3," 60.
INSTANTIATE_TEST_SUITE_P(
    Messages, VerdictFit,
    ::testing::Values(FitCase{"refusal_whole", 1, false, std::string(63, 'm'), 63},
                      FitCase{"refusal_cut", 1, false, std::string(79, 'm'), 63},
                      FitCase{"admission_cut", 1, true, std::string(79, 'm'), 60},
                      FitCase{"four_digit_terminal", 1000, false, std::string(79, 'm'), 62},
                      FitCase{"negative_checksum", 1, false, std::string(79, '\x80'), 62},
                      FitCase{"line_break_goes_with_the_cut", 1, false, "ab\rcd", 2},
                      FitCase{"line_feed_first", 1, true, "\nabc", 0},
                      FitCase{"empty", 1, false, "", 0}),
    [](const ::testing::TestParamInfo<FitCase>& p) { return std::string(p.param.name); });

// The codes each command can get back, by its name: a poll its states, a read
// its data code, every command 'X' and 'E'; nothing else, lower case included.
TEST(ReplyCodes, AreTheCodesEachCommandCanGet) {
    struct Case {
        std::string_view command;
        std::string_view codes;
    };
    const Case cases[] = {
        {"I", "AHRTXE"},       {"U", "XE"},       {"R, 5, 3,abc", "XE"}, {"C, 0,", "XE"},
        {"P,1", "XE"},         {"A?", "MXE"},     {"O?", "XE"},          {"N?", "XE"},
        {"A,1,2", "XE"},       {"D,0,5,9", "XE"}, {"E?", "XE"},          {"E,1,,2", "XE"},
        {"H,1,2,a,b,3", "XE"}, {"F,1", "XE"},     {"F?", "XE"},          {"J,1", "XE"},
        {"K,1", "XE"},         {"V,1,", "XE"},    {"G?,2", "XE"},        {"B?", "XE"},
        {"Y?", "PXE"},         {"D?", "XE"},      {"X?,3,", "XE"},
    };
    for (const Case& c : cases) {
        std::string codes(commands::ReplyCodes(c.command));
        std::sort(codes.begin(), codes.end());
        std::string expected(c.codes);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(codes, expected) << c.command;
        for (char code : {'X', 'E', 'M', 'P', 'T', 'x', 'e', ':', '\0'})
            EXPECT_EQ(commands::CanAnswer(c.command, code),
                      code != '\0' && expected.find(code) != std::string::npos)
                << c.command << " " << code;
    }
    for (std::string_view unknown : {"Z", "", "I?", "i", "AA?"}) {
        EXPECT_TRUE(commands::ReplyCodes(unknown).empty()) << unknown;
        EXPECT_FALSE(commands::CanAnswer(unknown, 'X')) << unknown;
    }
}

} // namespace
