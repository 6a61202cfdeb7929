// Replies: validation against the shared table of cases, the reply code, fields
// and the numbers read from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "ReplyCases.h"
#include "px3700/wire/Reply.h"

namespace {

namespace wire = px3700::wire;
using px3700::testing::FieldCase;
using px3700::testing::ReplyCase;

class Validation : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Validation, GivesTheOutcomeOfTheCase) {
    const std::string_view read = px3700::testing::ReadPart(GetParam().bytes);
    EXPECT_EQ(wire::ValidateReply(read), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Replies, Validation, ::testing::ValuesIn(px3700::testing::kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Validation, TheLengthLimitsAreElevenAndSeventyFour) {
    // "L001:X," and 'A's, closed with their checksum: 11 to 75 characters.
    auto ofLength = [](std::size_t n) {
        std::string reply = "L001:X,";
        reply.append(n - 4 - reply.size(), 'A');
        char digits[wire::kMaxChecksumChars + 1];
        snprintf(digits, sizeof digits, "%04d", wire::ReplyChecksum(reply + "0000"));
        return reply + digits;
    };
    EXPECT_EQ(wire::ValidateReply(ofLength(11)), wire::ReplyStatus::ok);
    EXPECT_EQ(wire::ValidateReply(ofLength(74)), wire::ReplyStatus::ok);
    EXPECT_EQ(wire::ValidateReply(ofLength(75)), wire::ReplyStatus::bad_length);
    EXPECT_EQ(wire::ValidateReply(ofLength(11).substr(1)), wire::ReplyStatus::bad_length);
}

TEST(Validation, TheHeadIsNotLookedAt) {
    EXPECT_EQ(wire::ValidateReply("Q999?Z,0449"), wire::ReplyStatus::ok);
}

TEST(ReplyStatus, EveryOutcomeHasItsOwnText) {
    std::set<std::string> texts;
    for (auto s : {wire::ReplyStatus::ok, wire::ReplyStatus::bad_length,
                   wire::ReplyStatus::nul_inside, wire::ReplyStatus::bad_checksum})
        texts.insert(wire::ToText(s));
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts.count(""), 0u);
}

TEST(ReplyCode, IsTheCharacterAtIndexFive) {
    EXPECT_EQ(wire::ReplyCode("L001:X,0411\r"), 'X');
    EXPECT_EQ(wire::ReplyCode("ERROR: PX no abierto"), ':');
    EXPECT_EQ(wire::ReplyCode("ERROR CHECKSUM: (0411)"), ' ');
    EXPECT_EQ(wire::ReplyCode("L001:"), '\0');
    EXPECT_EQ(wire::FirstDataChar("L001:E,6,1234\r"), '6');
    EXPECT_EQ(wire::FirstDataChar("L001:E,"), '\0');
}

TEST(DataFieldCount, CountsTheFieldsBetweenHeadAndChecksum) {
    struct Case {
        std::string_view text;
        int count;
    };
    const Case cases[] = {
        {"L001:X,0411\r", 0},          {"L001:X,0411", 0},
        {"L001:X,,0455\r", 1},         {"L001:T,8,1,4711,1,020625,101500,0,1234\r", 7},
        {"L001:T,8,1,4711,0849\r", 3}, // a transit with its last four "fields" the checksum
        {"ERROR: PX no abierto", 0},   {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire::DataFieldCount(c.text), c.count) << c.text;
}

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, AreTheTextsBetweenCommas) {
    const std::string_view field = wire::Field(GetParam().text, GetParam().n);
    EXPECT_EQ(field, GetParam().expected);
    // A field views the text itself, an empty one included.
    if (!GetParam().text.empty()) {
        EXPECT_GE(field.data(), GetParam().text.data());
        EXPECT_LE(field.data() + field.size(), GetParam().text.data() + GetParam().text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Numbering, Fields, ::testing::ValuesIn(px3700::testing::kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(Fields, AViewEndsWhereItsTextEndsNotAtANul) {
    const std::string_view text("L001:T,a\0b,0000\r", 16);
    EXPECT_EQ(wire::Field(text, 2), std::string_view("a\0b", 3));
    EXPECT_EQ(wire::Field(text.substr(0, 9), 2), "a") << "the last character is left out";
}

struct NumberCase {
    const char* name;
    std::string text;
    std::int64_t value;
    bool fits32;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.name;
}

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, ReadAsAtolReadsThemInSixtyFourBits) {
    const NumberCase& c = GetParam();
    const wire::Number n = wire::ParseNumber(c.text);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(n.fits32, c.fits32);
    // ParseLong is the C library's own reading (strtol saturates as glibc's atol).
    EXPECT_EQ(wire::ParseLong(c.text), std::strtol(c.text.c_str(), nullptr, 10));
    // The same through a field.
    const std::string reply = "L001:H," + c.text + ",0000\r";
    EXPECT_EQ(wire::FieldNumber(reply, 2).value, c.value);
    EXPECT_EQ(wire::FieldValue(reply, 2), wire::ParseLong(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Atol, Numbers,
    ::testing::Values(NumberCase{"empty", "", 0, true}, NumberCase{"letters", "abc", 0, true},
                      NumberCase{"plain", "4711", 4711, true},
                      NumberCase{"leading_white_space", " \t\n\v\f\r42", 42, true},
                      NumberCase{"sign_and_trailing_text", "-7x", -7, true},
                      NumberCase{"plus_sign", "+5", 5, true},
                      NumberCase{"blank_after_sign", "- 5", 0, true},
                      NumberCase{"two_signs", "--5", 0, true},
                      NumberCase{"hex_is_not_read", "0x10", 0, true},
                      NumberCase{"leading_zeros", "00000000000000000000012", 12, true},
                      NumberCase{"int_max", "2147483647", 2147483647, true},
                      NumberCase{"int_max_plus_one", "2147483648", 2147483648LL, false},
                      NumberCase{"int_min", "-2147483648", -2147483647LL - 1, true},
                      NumberCase{"int_min_minus_one", "-2147483649", -2147483649LL, false},
                      NumberCase{"wraps_to_4711", "4294972007", 4294972007LL, false},
                      NumberCase{"int64_max", "9223372036854775807", INT64_MAX, false},
                      NumberCase{"past_int64_max", "9223372036854775808", INT64_MAX, false},
                      NumberCase{"int64_min", "-9223372036854775808", INT64_MIN, false},
                      NumberCase{"past_int64_min", "-9223372036854775809", INT64_MIN, false},
                      NumberCase{"twenty_nines", "99999999999999999999", INT64_MAX, false},
                      NumberCase{"minus_twenty_nines", "-99999999999999999999", INT64_MIN, false}),
    [](const ::testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

} // namespace
