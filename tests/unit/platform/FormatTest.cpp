/*
 * Checks the text Format builds for each conversion, the calls it refuses with EConvertError, and
 * what FormatBuf leaves in a caller's buffer. The table calls Format while the cases are built, so
 * each case carries a finished text and the parameterised body only compares it. The FormatBuf
 * tests look at the return value and the buffer together, since a cut text shows only in the
 * difference between them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "vcl/Format.h"

namespace {

struct FormatCase {
    const char* name;
    AnsiString text;
    const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, BuildsTheText) {
    EXPECT_EQ(GetParam().text.str(), GetParam().expected);
}

// googletest evaluates these values before it runs a test body, so a Format that throws here fails
// outside the tests. A width is a minimum that counts the sign: %04d gives "-005" for -5, while
// -1234 keeps all five characters.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatCases,
    ::testing::Values(
        FormatCase{"frame_head", Format("L%03d:%s,", 1, "I"), "L001:I,"},
        FormatCase{"three_digits_stay", Format("L%03d:", 999), "L999:"},
        FormatCase{"wider_number_is_not_cut", Format("L%03d:", 1234), "L1234:"},
        FormatCase{"checksum_digits", Format("%04d", 396), "0396"},
        FormatCase{"negative_checksum_keeps_width", Format("%04d", -5), "-005"},
        FormatCase{"negative_four_digits", Format("%04d", -1234), "-1234"},
        FormatCase{"plain_d_no_padding", Format("%d,%d", 0, -7), "0,-7"},
        FormatCase{"ld_takes_an_int", Format("FLG: %ld\n", -1), "FLG: -1\n"},
        FormatCase{"int_extremes", Format("%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647"},
        FormatCase{"text_unchanged", Format("%s", "a,b\r\n%d"), "a,b\r\n%d"},
        FormatCase{"empty_text", Format("C, %d,%s", 0, ""), "C, 0,"},
        FormatCase{"percent_sign", Format("100%%"), "100%"},
        FormatCase{"no_conversion", Format("CARD_FLAG\n--------\n"), "CARD_FLAG\n--------\n"},
        FormatCase{"high_bytes_pass", Format("%s", "FULL \xF3 PAMA"), "FULL \xF3 PAMA"},
        FormatCase{"ansistring_argument", Format("[%s]", AnsiString("x")), "[x]"}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST(Format, RefusesAnArgumentOfTheWrongKindOrCount) {
    EXPECT_THROW(Format("%s", 5), EConvertError);
    EXPECT_THROW(Format("%d", "five"), EConvertError);
    // One argument too few, then one too many: both are refused.
    EXPECT_THROW(Format("%d %d", 1), EConvertError);
    EXPECT_THROW(Format("%d", 1, 2), EConvertError);
    EXPECT_THROW(Format("%x", 1), EConvertError);
    EXPECT_THROW(Format("%", 1), EConvertError);
    EXPECT_THROW(Format(nullptr), EConvertError);
}

TEST(FormatBuf, KeepsWhatFitsAndReportsTheWholeLength) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    char guard[4] = {'G', 'G', 'G', 'G'};
    // The whole text "abc0012" has 7 characters. A size of 5 includes the NUL, so four characters
    // stay, and a result not below the size tells the caller that the text was cut.
    EXPECT_EQ(FormatBuf(buffer, 5, "%s%04d", "abc", 12), 7u);
    EXPECT_STREQ(buffer, "abc0");
    EXPECT_EQ(buffer[5], '#') << "wrote past the size it was given";
    EXPECT_EQ(std::string(guard, 4), "GGGG");

    EXPECT_EQ(FormatBuf(buffer, sizeof buffer, "%d", 42), 2u);
    EXPECT_STREQ(buffer, "42");
    // A size of 0 still reports the length, and the "42" from the call before stays.
    EXPECT_EQ(FormatBuf(buffer, 0, "%d", 42), 2u);
    EXPECT_STREQ(buffer, "42") << "a zero size touches nothing";
}

TEST(FormatBuf, LeavesAValidTextWhenTheFormatIsWrong) {
    char buffer[16];
    // The 2 does not suit %s. What was built before that conversion is already in the buffer and
    // must end with a NUL despite the exception.
    EXPECT_THROW(FormatBuf(buffer, sizeof buffer, "ok %d %s", 1, 2), EConvertError);
    EXPECT_STREQ(buffer, "ok 1 ");
}

} // namespace
