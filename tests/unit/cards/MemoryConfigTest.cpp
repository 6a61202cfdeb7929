// Reading and writing the memory configuration on a scripted terminal.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "CardsTestSupport.h"

namespace {

using px3700::testing::Body;
using px3700::testing::Framed;
using px3700::testing::OwnMessages;
using px3700::testing::Request;
using px3700::testing::ScriptedLine;
using px3700::testing::Texts;

std::vector<int> Values(const RMem& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}

// FMC 1, MAC 7, LFN 2, NCR 9, CMN 100, CMX 900, NBN 3, NMP 4, NFA 5, RMS 6, MCA 0, MCR -1.
constexpr RMem kConfig{1, 7, 2, 9, 100, 900, 3, 4, 5, 6, 0, -1};
constexpr RMem kUntouched{-101, -102, -103, -104, -105, -106, -107, -108, -109, -110, -111, -112};

// --- ReadMemoryCFG --------------------------------------------------------------

TEST(ReadMemoryCFG, FillsTheRecordInFieldOrderAndReportsIt) {
    ScriptedLine line;
    const std::string body =
        Body('X', {"1", "7", "2", "9", "100", "900", "3", "4", "5", "6", "0", "-1"});
    line.Answer(body);
    RMem mem = kUntouched;
    EXPECT_EQ(line.px.ReadMemoryCFG(1, &mem), &mem);
    EXPECT_EQ(line.Frames(), Texts{Request("E?")});
    EXPECT_EQ(Values(mem), Values(kConfig));
    EXPECT_EQ(OwnMessages(line), (Texts{Framed(body) + "\n",
                                        "FMC: 1\nMAC: 7\nLFN: 2\nNCR: 9\nCMN: 100\nCMX: 900\nNBN: "
                                        "3\nNMP: 4\nNFA: 5\nRMS: 6\nMCA: 0\nMCR: -1\n"}));
}

TEST(ReadMemoryCFG, ShortReplyFillsTheRestWithTheChecksumDigits) {
    ScriptedLine line;
    const std::string reply = Framed(Body('X', {"1", "2", "3"}));
    line.AnswerRaw(px3700::testing::Bytes(reply));
    RMem mem = kUntouched;
    line.px.ReadMemoryCFG(1, &mem);
    const int c = std::stoi(reply.substr(reply.size() - 5, 4));
    EXPECT_EQ(Values(mem), (std::vector<int>{1, 2, 3, c, c, c, c, c, c, c, c, c}));
    EXPECT_EQ(OwnMessages(line).size(), 2u);
}

TEST(ReadMemoryCFG, AnotherReplyCodeIsReadAsWell) {
    ScriptedLine line;
    line.Answer(Body('Q', {"16", "-5"}));
    RMem mem = kUntouched;
    line.px.ReadMemoryCFG(1, &mem);
    EXPECT_EQ(mem.FMC, 16);
    EXPECT_EQ(mem.MAC, -5);
}

// A failed or refused read keeps the record, which the caller may write back.
struct FailedReadCase {
    const char* name;
    bool open;
    px3700::testing::Reply reply;
    std::string message;
};

void PrintTo(const FailedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedRead : public ::testing::TestWithParam<FailedReadCase> {};

TEST_P(FailedRead, LeavesTheRecordAndReportsOnlyTheReply) {
    ScriptedLine line(GetParam().open);
    line.AnswerRaw(GetParam().reply);
    RMem mem = kUntouched;
    EXPECT_EQ(line.px.ReadMemoryCFG(1, &mem), &mem);
    EXPECT_EQ(Values(mem), Values(kUntouched));
    EXPECT_EQ(OwnMessages(line), Texts{GetParam().message});
}

const std::string kRefusal =
    Framed(Body('E', {"1", "7", "2", "9", "100", "900", "3", "4", "5", "6", "0", "-1"}));

INSTANTIATE_TEST_SUITE_P(
    Replies, FailedRead,
    ::testing::Values(
        FailedReadCase{"refusal", true, px3700::testing::Bytes(kRefusal), kRefusal + "\n"},
        FailedReadCase{"port_closed", false, px3700::testing::Silence(), "ERROR: PX no abierto\n"},
        FailedReadCase{"timeout", true, px3700::testing::Silence(),
                       "ERROR: Respuesta fuera de tiempo\n"},
        FailedReadCase{"bad_checksum", true, px3700::testing::Bytes("L001:X,1,2,3,0000\r"),
                       "ERROR CHECKSUM: (0693) - L001:X,1,2,3,0000\r\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// --- ConfigureMemory ------------------------------------------------------------

TEST(ConfigureMemory, IncompatibleFlagsAreRefusedBeforeSending) {
    for (int fmc : {0x11, 0x31, -1}) {
        ScriptedLine line;
        RMem mem = kConfig;
        mem.FMC = fmc;
        EXPECT_FALSE(line.px.ConfigureMemory(1, &mem)) << fmc;
        EXPECT_EQ(line.Frames(), Texts{}) << fmc;
        EXPECT_EQ(
            OwnMessages(line),
            Texts{"Error ConfigureMemory: FMC_LONG_CODES y FMC_MINI_MEMORY son incompatibles"})
            << fmc;
    }
}

TEST(ConfigureMemory, OneFlagAloneIsSentWithoutMacAndNcr) {
    for (int fmc : {0x01, 0x10}) {
        ScriptedLine line;
        line.Answer("L001:X,0,");
        RMem mem = kConfig;
        mem.FMC = fmc;
        EXPECT_TRUE(line.px.ConfigureMemory(1, &mem)) << fmc;
        EXPECT_EQ(line.Frames(),
                  Texts{Request("E," + std::to_string(fmc) + ",,2,,100,900,3,4,5,6,0,-1")});
    }
}

TEST(ConfigureMemory, MacAndNcrNeverReachTheTerminal) {
    ScriptedLine line;
    line.Answer("L001:X,0,");
    line.Answer("L001:X,0,");
    RMem a = kConfig;
    RMem b = kConfig;
    b.MAC = -77777;
    b.NCR = 123456;
    line.px.ConfigureMemory(1, &a);
    line.px.ConfigureMemory(1, &b);
    const Texts frames = line.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], frames[1]);
}

TEST(ConfigureMemory, SendsEveryOtherElementInItsPlace) {
    ScriptedLine line;
    line.Answer("L001:X,0,");
    RMem mem{-16, 0, -2, 0, -3, -4, -5, -6, -7, -8, -9, -10};
    line.px.ConfigureMemory(1, &mem);
    EXPECT_EQ(line.Frames(), Texts{Request("E,-16,,-2,,-3,-4,-5,-6,-7,-8,-9,-10")});
}

struct AcceptedCase {
    const char* field;
    const char* text;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << "field 2 \"" << c.field << "\"";
}

class Accepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, ReportsWhatFieldTwoSelects) {
    ScriptedLine line;
    line.Answer(Body('X', {GetParam().field}));
    RMem mem = kConfig;
    EXPECT_TRUE(line.px.ConfigureMemory(1, &mem));
    EXPECT_EQ(OwnMessages(line), (Texts{"ConfigureMemory: ", GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(
    FieldTwo, Accepted,
    ::testing::Values(AcceptedCase{"0", "Memory not affected"}, AcceptedCase{"1", "Transit memory"},
                      AcceptedCase{"2", "Transit memory + personal messages memory"},
                      AcceptedCase{"3", "Transit memory + personal messages memory + periods"},
                      AcceptedCase{"4", "Card Memory [ 4 ]"},
                      AcceptedCase{"-1", "Card Memory [ -1 ]"},
                      AcceptedCase{"", "Memory not affected"},
                      AcceptedCase{"abc", "Memory not affected"}));

TEST(ConfigureMemory, RefusalIsReported) {
    ScriptedLine line;
    line.Answer("L001:E,3,");
    RMem mem = kConfig;
    EXPECT_FALSE(line.px.ConfigureMemory(1, &mem));
    const Texts own = OwnMessages(line);
    EXPECT_EQ(own, Texts{"ERROR ConfigureMemory: MEMORY IS FULL \xF3 PAMARETERS ARE INCORRECT"});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].substr(37, 3), std::string(" \xF3 ")) << "one Latin-1 byte";
}

TEST(ConfigureMemory, OtherRepliesAndLocalErrorsGiveFalseWithoutAMessage) {
    ScriptedLine line;
    line.Answer("L001:Q,3,");
    line.AnswerSilence();
    line.AnswerRaw(px3700::testing::Bytes("L001:X,3,0000\r"));
    RMem mem = kConfig;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(line.px.ConfigureMemory(1, &mem)) << i;
    EXPECT_EQ(line.Frames().size(), 3u);
    EXPECT_EQ(OwnMessages(line), Texts{});

    ScriptedLine closed(false);
    EXPECT_FALSE(closed.px.ConfigureMemory(1, &mem));
    EXPECT_EQ(OwnMessages(closed), Texts{});
}

// A command text holds at most 68 characters with a three-digit terminal number;
// a longer one never reaches the line.
TEST(ConfigureMemory, CommandTooLongIsNotSent) {
    ScriptedLine line;
    line.Answer("L001:X,0,");
    // "E" and 12 commas and 55 digits: 68 characters.
    RMem fits{10000, 0, 10000, 0, 10000, 10000, 10000, 100000, 100000, 100000, 100000, 100000};
    EXPECT_TRUE(line.px.ConfigureMemory(1, &fits));
    ASSERT_EQ(line.Frames().size(), 1u);
    line.TakeMessages();

    RMem longer = fits;
    longer.CMN = 100000;
    RMem longest{0,       0,       INT_MIN, 0,       INT_MIN, INT_MIN,
                 INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    EXPECT_FALSE(line.px.ConfigureMemory(1, &longer));
    EXPECT_FALSE(line.px.ConfigureMemory(1, &longest));
    EXPECT_EQ(line.Frames().size(), 1u);
    EXPECT_EQ(OwnMessages(line), Texts{});
}

} // namespace
