// One exchange: framing, checksum, reading and validating the reply, fields.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptedLine.h"

namespace {

using px3700::testing::Framed;
using px3700::testing::ScriptedLine;
using Texts = std::vector<std::string>;

// A reply buffer of 80 bytes with guard bytes behind it that nothing may touch.
struct GuardedReply {
    GuardedReply() { std::memset(bytes, '#', sizeof bytes); }
    char* data() { return bytes; }
    bool GuardIntact() const {
        for (std::size_t i = TPx3700::BufferSize; i < sizeof bytes; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
    char bytes[TPx3700::BufferSize + 16];
};

char* Text(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

struct FrameCase {
    int terminal;
    std::string command;
    std::string frame;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.frame;
}

class WorkedFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(WorkedFrames, GoOnTheLineByteForByteAfterTheirMessage) {
    ScriptedLine line;
    std::size_t writesWhenReported = 99;
    line.px.OnVerboseMessage = [&](AnsiString msg) {
        if (msg.str().rfind("\nEnviado: ", 0) == 0)
            writesWhenReported = line.port->Written().size();
        line.messages.push_back(msg.str());
        return true;
    };
    line.Answer("L001:X,");
    char reply[80];
    line.px.EnviarComando(Text(GetParam().command), GetParam().terminal, reply);
    EXPECT_EQ(line.Frames(), Texts{GetParam().frame});
    ASSERT_GE(line.messages.size(), 1u);
    EXPECT_EQ(line.messages[0], "\nEnviado: " + GetParam().frame + "\n");
    EXPECT_EQ(writesWhenReported, 0u) << "the frame must be reported before it is written";
}

INSTANTIATE_TEST_SUITE_P(Frames, WorkedFrames,
                         ::testing::Values(FrameCase{1, "I", "L001:I,0396\r"},
                                           FrameCase{12, "A?", "L012:A?,0453\r"},
                                           FrameCase{1, "U", "L001:U,0408\r"},
                                           FrameCase{1, "P,1", "L001:P,1,0496\r"},
                                           FrameCase{1, "C, 0,", "L001:C, 0,,0558\r"},
                                           FrameCase{1, "X?,3,", "L001:X?,3,,0613\r"},
                                           FrameCase{1000, "I", "L1000:I,0444\r"}));

TEST(WorkedFrame, HasTheTwelveBytesOfTheProtocol) {
    ScriptedLine line;
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    const unsigned char expected[] = {0x4C, 0x30, 0x30, 0x31, 0x3A, 0x49,
                                      0x2C, 0x30, 0x33, 0x39, 0x36, 0x0D};
    ASSERT_EQ(line.Frames().size(), 1u);
    EXPECT_EQ(line.Frames()[0], std::string(reinterpret_cast<const char*>(expected), 12));
}

struct ChecksumCase {
    const char* name;
    std::string text;
    int expected;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class Checksums : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksums, AreTheSignedByteSumKeepingItsSign) {
    TPx3700 px(nullptr);
    EXPECT_EQ(px.GeneraChecksum(Text(GetParam().text)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, Checksums,
    ::testing::Values(ChecksumCase{"poll", "L001:I,", 396}, ChecksumCase{"empty", "", 0},
                      ChecksumCase{"e_acute_counts_minus_23", "\xE9", -23},
                      ChecksumCase{"mixed", "A\xE9", 42},
                      ChecksumCase{"negative_sum", std::string(74, '\xFF'), -74},
                      ChecksumCase{"negative_beyond_ten_thousand", std::string(100, '\x80'), -2800},
                      ChecksumCase{"positive_beyond_ten_thousand", std::string(100, 'z'), 2200}),
    [](const ::testing::TestParamInfo<ChecksumCase>& p) { return std::string(p.param.name); });

// A valid reply of n characters before its CR.
std::string ReplyOfLength(int n) {
    std::string body = "L001:X,";
    body += std::string(static_cast<std::size_t>(n - 4) - body.size(), 'A');
    return Framed(body);
}

struct ReplyCase {
    const char* name;
    win32::Reply input;
    std::string expected; // what the buffer holds afterwards
    bool reported;        // "Recibido: ..." raised
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreValidatedByLengthAndChecksum) {
    ScriptedLine line;
    line.AnswerRaw(GetParam().input);
    GuardedReply reply;
    char* result = line.px.EnviarComando(Text("I"), 1, reply.data());
    EXPECT_EQ(result, reply.data());
    EXPECT_EQ(std::string(reply.data()), GetParam().expected);
    EXPECT_TRUE(reply.GuardIntact());
    const Texts messages = line.TakeMessages();
    ASSERT_GE(messages.size(), 1u);
    if (GetParam().reported) {
        EXPECT_EQ(messages, (Texts{messages[0], "Recibido: " + GetParam().expected + "\n"}));
    } else {
        EXPECT_EQ(messages.size(), 1u) << "no Recibido after a time-out";
    }
}

const std::string kLong = ReplyOfLength(74);
const std::string kLongBad =
    kLong.substr(0, 70) + (kLong[70] == '9' ? "0" : "9") + kLong.substr(71);

INSTANTIATE_TEST_SUITE_P(
    Validation, Replies,
    ::testing::Values(
        ReplyCase{"shortest", win32::Bytes("L001:X,0411\r"), "L001:X,0411\r", true},
        ReplyCase{"ten_characters", win32::Bytes("L001:X,041\r"),
                  "ERROR: Respuesta de longitud incorrecta", true},
        ReplyCase{"eleven_characters", win32::Bytes(ReplyOfLength(11)), ReplyOfLength(11), true},
        ReplyCase{"seventy_four_characters", win32::Bytes(kLong), kLong, true},
        ReplyCase{"seventy_five_characters", win32::Bytes(ReplyOfLength(75)),
                  "ERROR: Respuesta de longitud incorrecta", true},
        ReplyCase{"no_cr_within_75", win32::Bytes(std::string(80, 'A')),
                  "ERROR: Respuesta de longitud incorrecta", true},
        ReplyCase{"just_a_cr", win32::Bytes("\r"), "ERROR: Respuesta de longitud incorrecta", true},
        ReplyCase{"wrong_checksum", win32::Bytes("L001:X,0412\r"),
                  "ERROR CHECKSUM: (0411) - L001:X,0412\r", true},
        ReplyCase{"checksum_not_digits", win32::Bytes("L001:X,04x1\r"),
                  "ERROR CHECKSUM: (0411) - L001:X,04x1\r", true},
        ReplyCase{"long_wrong_checksum_is_cut", win32::Bytes(kLongBad),
                  ("ERROR CHECKSUM: (" + kLong.substr(70, 4) + ") - " + kLongBad).substr(0, 79),
                  true},
        ReplyCase{"nul_inside",
                  win32::Bytes(std::string("L001:X,\0"
                                           "0411\r",
                                           13)),
                  "ERROR: Respuesta de longitud incorrecta", true},
        ReplyCase{"silence", win32::Silence(), "ERROR: Respuesta fuera de tiempo", false},
        ReplyCase{"nine_spread_empty_reads",
                  win32::Reply()
                      .EmptyReads(3)
                      .Bytes("L001:")
                      .EmptyReads(3)
                      .Bytes("X,04")
                      .EmptyReads(3)
                      .Bytes("11\r"),
                  "L001:X,0411\r", true},
        ReplyCase{"tenth_spread_empty_read_ends_it",
                  win32::Reply().EmptyReads(5).Bytes("L001:X").EmptyReads(5).Bytes(",0411\r"),
                  "ERROR: Respuesta fuera de tiempo", false}),
    [](const ::testing::TestParamInfo<ReplyCase>& p) { return std::string(p.param.name); });

TEST(Reply, ASilentTerminalHoldsTheCallerTenReadsOfSixSeconds) {
    ScriptedLine line;
    line.AnswerSilence();
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    EXPECT_EQ(line.clock.NowMs(), 60000u);
    EXPECT_EQ(line.port->EmptyReads(), 10);
}

TEST(Reply, WhatFollowsAnOverlongReplyStartsTheNextOneWhenReadAlone) {
    ScriptedLine line;
    line.port->Feed(win32::Bytes(std::string(75, 'A') + "L001:X,0411\r"));
    char reply[80];
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta de longitud incorrecta");
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "L001:X,0411\r");
    EXPECT_EQ(line.port->Purges(), 0) << "reading alone discards nothing";
}

TEST(Exchange, DiscardsStaleInputBeforeWriting) {
    ScriptedLine line;
    line.port->Feed(win32::Bytes("L001:T,1,2,3,4,5,6,7,0999\r")); // late reply of an earlier poll
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_EQ(std::string(reply), Framed("L001:R,"));
    EXPECT_EQ(line.port->Purges(), 1);
}

TEST(Exchange, ALateReplyToAnEarlierCommandIsNotTakenForTheNextOne) {
    ScriptedLine line;
    // The first poll gets nothing in time; its reply turns up afterwards.
    line.AnswerRaw(win32::Reply().EmptyReads(10).Bytes(Framed("L001:T,1,2,3,4,5,6,7,")));
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_EQ(std::string(reply), Framed("L001:R,"));
}

struct RefusedCommand {
    const char* name;
    std::string command;
    int terminal;
    bool sent;
};

void PrintTo(const RefusedCommand& c, std::ostream* os) {
    *os << c.name;
}

class CommandLimits : public ::testing::TestWithParam<RefusedCommand> {};

TEST_P(CommandLimits, AFrameThatWouldNotFitOrWouldSplitIsNotSent) {
    ScriptedLine line;
    line.Answer("L001:X,");
    GuardedReply reply;
    line.px.EnviarComando(Text(GetParam().command), GetParam().terminal, reply.data());
    EXPECT_TRUE(reply.GuardIntact());
    if (GetParam().sent) {
        ASSERT_EQ(line.Frames().size(), 1u);
        EXPECT_LE(line.Frames()[0].size(), 79u);
        EXPECT_STREQ(reply.data(), "L001:X,0411\r");
    } else {
        EXPECT_TRUE(line.Frames().empty());
        EXPECT_TRUE(line.TakeMessages().empty());
        EXPECT_EQ(std::string(reply.data()).rfind("ERROR: ", 0), 0u) << reply.data();
        EXPECT_EQ(reply.data()[5], ':');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CommandLimits,
    ::testing::Values(RefusedCommand{"sixty_eight", std::string(68, 'a'), 1, true},
                      RefusedCommand{"sixty_nine", std::string(69, 'a'), 1, false},
                      RefusedCommand{"four_digit_terminal", std::string(68, 'a'), 1000, false},
                      RefusedCommand{"negative_checksum_fits", std::string(67, '\xE9'), 1, true},
                      RefusedCommand{"negative_checksum_too_long", std::string(68, '\xE9'), 1,
                                     false},
                      RefusedCommand{"huge", std::string(500, 'a'), 1, false},
                      RefusedCommand{"carriage_return", "H,1,2,a\rb,c,3", 1, false},
                      RefusedCommand{"line_feed", "H,1,2,a\nb,c,3", 1, false}),
    [](const ::testing::TestParamInfo<RefusedCommand>& p) { return std::string(p.param.name); });

struct FieldCase {
    const char* name;
    std::string text;
    int n;
    std::string expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, AreTheTextsBetweenCommas) {
    TPx3700 px(nullptr);
    char out[80];
    std::string text = GetParam().text;
    EXPECT_EQ(px.ObtenerParametro(text.data(), GetParam().n, out), out);
    EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Numbering, Fields,
    ::testing::Values(
        FieldCase{"head", "L001:X,0411\r", 1, "L001:X"},
        FieldCase{"checksum_after_last_comma", "L001:X,0411\r", 2, "0411"},
        FieldCase{"past_the_end_repeats_checksum", "L001:X,0411\r", 3, "0411"},
        FieldCase{"zero_is_empty", "L001:X,0411\r", 0, ""},
        FieldCase{"negative_is_empty", "L001:X,0411\r", -1, ""},
        FieldCase{"two_commas_give_empty", "L001:T,a,,b,0000\r", 3, ""},
        FieldCase{"blanks_kept", "L001:H, 5, 3,0000\r", 3, " 3"},
        FieldCase{"local_error_any_field", "ERROR: PX no abierto", 1, "ERROR: PX no abiert"},
        FieldCase{"local_error_far_field", "ERROR: PX no abierto", 7, "ERROR: PX no abiert"},
        FieldCase{"empty_text", "", 2, ""}, FieldCase{"ends_with_comma", "a,", 3, ""}),
    [](const ::testing::TestParamInfo<FieldCase>& p) { return std::string(p.param.name); });

TEST(NotOpen, EnviarComandoSendsNothingAndSaysNothing) {
    ScriptedLine line(false);
    GuardedReply reply;
    EXPECT_EQ(line.px.EnviarComando(Text("I"), 1, reply.data()), reply.data());
    EXPECT_STREQ(reply.data(), "ERROR: PX no abierto");
    EXPECT_TRUE(line.TakeMessages().empty());
    EXPECT_TRUE(line.Frames().empty());
}

TEST(NotOpen, ObtenerRespuestaAloneReportsTheText) {
    ScriptedLine line(false);
    char reply[80];
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");
    EXPECT_EQ(line.TakeMessages(), Texts{"Recibido: ERROR: PX no abierto\n"});
}

// The handler and its result change nothing on the line or in the buffer.
TEST(VerboseHandler, NeitherItsResultNorItsAbsenceChangesTheExchange) {
    auto run = [](int mode) {
        ScriptedLine line;
        if (mode == 1)
            line.px.OnVerboseMessage = [](AnsiString) { return false; };
        if (mode == 2)
            line.px.OnVerboseMessage = nullptr;
        line.Answer("L001:X,0");
        line.AnswerRaw(win32::Bytes("L001:X,0412\r"));
        char a[80], b[80];
        line.px.EnviarComando(Text("I"), 1, a);
        line.px.EnviarComando(Text("A?"), 7, b);
        return std::vector<std::string>{line.Frames()[0], line.Frames()[1], a, b};
    };
    const auto withHandler = run(0);
    EXPECT_EQ(run(1), withHandler);
    EXPECT_EQ(run(2), withHandler);
    EXPECT_EQ(withHandler[3], "ERROR CHECKSUM: (0411) - L001:X,0412\r");
}

} // namespace
