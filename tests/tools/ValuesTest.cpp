// Numbers and texts on their way to a terminal.
#include <gtest/gtest.h>

#include "px3700/service/Values.h"

namespace {

using px3700::service::CommandProblem;
using px3700::service::FieldProblem;
using px3700::service::Latin1ToUtf8;
using px3700::service::ParseInt32;
using px3700::service::Utf8ToLatin1;

// A value of nullopt marks a text that must be refused.
struct NumberCase {
    const char* text;
    std::optional<std::int32_t> value;
};

// Blanks around the number, a plus sign and leading zeros are accepted; blanks inside, hex,
// exponents and fractions are not. The range is checked, not wrapped: 4294967296 is 2^32 and would
// otherwise come out as 0. The smallest value is written -2147483647 - 1 because 2147483648 does
// not fit a 32-bit int.
TEST(ParseInt32, TakesExactlyTheWholeNumbersOf32Bits) {
    const NumberCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+7", 7},
        {"  12\t", 12},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0000000000002147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(ParseInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(Latin1, TextsUpToU00FFGoBothWays) {
    // The literals are split after the escape because the "a" that follows is a hex digit and
    // would be read as part of it.
    EXPECT_EQ(Utf8ToLatin1("Buenos d\xC3\xAD"
                           "as"),
              std::string("Buenos d\xED"
                          "as"));
    // Both ends of the two-byte range that Latin-1 covers, U+0080 and U+00FF.
    EXPECT_EQ(Utf8ToLatin1("\xC2\x80\xC3\xBF"), std::string("\x80\xFF"));
    EXPECT_EQ(Latin1ToUtf8("Buenos d\xED"
                           "as"),
              "Buenos d\xC3\xAD"
              "as");
    EXPECT_EQ(Latin1ToUtf8(*Utf8ToLatin1("a\xC3\xB1o \xC2\xBF?")), "a\xC3\xB1o \xC2\xBF?");
}

TEST(Latin1, RefusesWhatTheTerminalCannotShowAndWhatIsNotUtf8) {
    EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC"), std::nullopt); // the euro sign, U+20AC
    // In UTF-8 0xED opens a three-byte sequence, and nothing follows it here.
    EXPECT_EQ(Utf8ToLatin1("\xED"), std::nullopt);         // Latin-1 given as it is
    EXPECT_EQ(Utf8ToLatin1("a\xC3"), std::nullopt);        // cut short
    EXPECT_EQ(Utf8ToLatin1("\xC3\x41"), std::nullopt);     // no continuation byte
    // Decoded without a check for overlong forms, these two bytes would give 0x7F.
    EXPECT_EQ(Utf8ToLatin1("\xC1\xBF"), std::nullopt);     // an overlong ASCII byte
}

// An empty result means that the text fits.
TEST(CommandProblem, ACommandTextFitsTheFrameOrSaysWhy) {
    EXPECT_EQ(CommandProblem(std::string(68, 'x')), "");
    EXPECT_EQ(CommandProblem(std::string(69, 'x')),
              "the command text would be 69 characters, at most 68 fit a frame");
    // A byte above 0x7F can make the checksum negative: one digit place less.
    EXPECT_EQ(CommandProblem(std::string(66, 'x') + "\xE1"), "");
    // This makes 68 characters, which fit as plain ASCII but not with a byte above 0x7F, where 67
    // is the most.
    EXPECT_NE(CommandProblem(std::string(67, 'x') + "\xE1"), "");
    EXPECT_NE(CommandProblem("I\r"), "");
    EXPECT_NE(CommandProblem("I\n"), "");
}

TEST(FieldProblem, ATextStaysOneField) {
    EXPECT_EQ(FieldProblem("Buenos d\xED"
                           "as"),
              "");
    EXPECT_EQ(FieldProblem("a,b"), "a comma would split the text into two fields");
    EXPECT_NE(FieldProblem("a\rb"), "");
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold just "a".
    EXPECT_NE(FieldProblem(std::string("a\0b", 3)), "");
}

} // namespace
