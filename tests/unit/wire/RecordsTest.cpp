// Records taken out of replies: card entries, the memory configuration, band
// characters, personal messages, transits and card requests, and the bits in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "px3700/wire/Records.h"

namespace {

namespace wire = px3700::wire;

std::vector<int> Values(const wire::Card& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}
std::vector<int> Values(const wire::MemoryConfig& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}
std::vector<int> Values(const wire::Band& b) {
    return {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8};
}

TEST(ParseCard, TakesFieldsTwoToThirteenInRecordOrder) {
    const char reply[] = "L001:X,09,2,-3,4,5,6,7,8,9,10,11,-2147483648,1234\r";
    EXPECT_EQ(Values(wire::ParseCard(reply)),
              (std::vector<int>{9, 2, -3, 4, 5, 6, 7, 8, 9, 10, 11, INT32_MIN}));
}

TEST(ParseCard, AShortReplyFillsTheRestWithTheChecksumDigits) {
    EXPECT_EQ(Values(wire::ParseCard("L001:X,0,5,0644\r")),
              (std::vector<int>{0, 5, 644, 644, 644, 644, 644, 644, 644, 644, 644, 644}));
}

TEST(ParseCard, ReadsALargeValueAsAtolIntoLongAndKeepsItsLowThirtyTwoBits) {
    // 4294972007 is 2^32 + 4711; the entry record holds 32-bit ints. Where long has
    // 64 bits, atol reads it whole and the entry keeps 4711; where long has 32 bits
    // (32-bit Windows, the component's own platform) atol stops at LONG_MAX.
    const int expected = sizeof(long) == 8 ? 4711 : INT32_MAX;
    EXPECT_EQ(wire::ParseCard("L001:X,0,0,4294972007,0000\r").CDA, expected);
}

TEST(ParseMemoryConfig, TakesFieldsTwoToThirteenInRecordOrder) {
    const char reply[] = "L001:X,16,2000,3,4,5,6,7,8,9,10,11,12,0000\r";
    EXPECT_EQ(Values(wire::ParseMemoryConfig(reply)),
              (std::vector<int>{16, 2000, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ParseBand, TakesFieldsTwoToNine) {
    EXPECT_EQ(Values(wire::ParseBand("L001:X,1,-2,3,0,5,6,7,2147483647,0000\r")),
              (std::vector<int>{1, -2, 3, 0, 5, 6, 7, 2147483647}));
}

TEST(ParsePersonalMessage, TakesFieldsTwoToFour) {
    const wire::PersonalMessage m = wire::ParsePersonalMessage("L001:M,1,20,300,0000\r");
    EXPECT_EQ(m.TPM, 1);
    EXPECT_EQ(m.CDM, 20);
    EXPECT_EQ(m.MSU, 300);
}

TEST(ParseTransit, GivesTheSevenTextsUnconverted) {
    const char reply[] = "L001:T,08,1, 4711,,2026-12-20,23:59,x y,0000\r";
    const wire::TransitFields t = wire::ParseTransit(reply);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.end()),
              (std::vector<std::string>{"08", "1", " 4711", "", "2026-12-20", "23:59", "x y"}));
    EXPECT_EQ(std::string(wire::kTransitFieldNames[3]), "O");
}

struct RequestCase {
    const char* name;
    const char* fields; // FGA, TPA, CDA
    std::int64_t FGA, TPA, CDA;
    bool fits32;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class CardRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(CardRequests, ReadAllThreeValuesAndTellWhetherTheyFit) {
    const RequestCase& c = GetParam();
    const wire::CardRequest r =
        wire::ParseCardRequest(std::string("L001:H,") + c.fields + ",0000\r");
    EXPECT_EQ(r.FGA.value, c.FGA);
    EXPECT_EQ(r.TPA.value, c.TPA);
    EXPECT_EQ(r.CDA.value, c.CDA);
    EXPECT_EQ(r.fits32(), c.fits32);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CardRequests,
    ::testing::Values(
        RequestCase{"small", "8,1,4711", 8, 1, 4711, true},
        RequestCase{"CDA_2147483647", "0,0,2147483647", 0, 0, 2147483647, true},
        RequestCase{"CDA_2147483648", "0,0,2147483648", 0, 0, 2147483648LL, false},
        RequestCase{"CDA_minus_2147483648", "0,0,-2147483648", 0, 0, -2147483647LL - 1, true},
        RequestCase{"CDA_minus_2147483649", "0,0,-2147483649", 0, 0, -2147483649LL, false},
        RequestCase{"FGA_past_32_bits", "4294967304,0,0", 4294967304LL, 0, 0, false},
        RequestCase{"TPA_past_32_bits", "0,-4294967296,0", 0, -4294967296LL, 0, false},
        RequestCase{"CDA_wraps_to_4711", "8,0,4294972007", 8, 0, 4294972007LL, false},
        RequestCase{"no_digits_read_as_0", ",abc,", 0, 0, 0, true}),
    [](const ::testing::TestParamInfo<RequestCase>& p) { return std::string(p.param.name); });

TEST(IsNoCard, IsCodeXWithOneAtIndexSeven) {
    EXPECT_TRUE(wire::IsNoCard("L001:X,1,0000\r"));
    EXPECT_TRUE(wire::IsNoCard("L001:X,12,0000\r")) << "only the one character is compared";
    EXPECT_FALSE(wire::IsNoCard("L001:X,0,0000\r"));
    EXPECT_FALSE(wire::IsNoCard("L001:E,1,0000\r"));
    EXPECT_FALSE(wire::IsNoCard("L001:X,"));
}

TEST(PassageDirection, IsOneWhenBitThreeOfFGAIsSet) {
    for (std::int64_t fga : std::initializer_list<std::int64_t>{8, 9, 15, 24, -8, -1, 4294967304LL})
        EXPECT_EQ(wire::PassageDirection(fga), 1) << fga;
    for (std::int64_t fga : std::initializer_list<std::int64_t>{0, 7, 16, -9, 4294967296LL})
        EXPECT_EQ(wire::PassageDirection(fga), 2) << fga;
}

} // namespace
