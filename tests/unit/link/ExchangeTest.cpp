// One exchange: framing, checksum, reading and validating the reply, fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ReplyCases.h"
#include "ScriptedLine.h"
#include "px3700/testing/VirtualClock.h"
#include "win32/SerialDevice.h"

namespace {

using px3700::testing::Framed;
using px3700::testing::ScriptedLine;
using Texts = std::vector<std::string>;

// A reply buffer of 80 bytes with guard bytes behind it that nothing may touch.
struct GuardedReply {
    // The '#' filling covers the reply area too, so no NUL stands in it until the component writes
    // one. Comparing data() as a string therefore relies on the component having terminated its
    // text.
    GuardedReply() { std::memset(bytes, '#', sizeof bytes); }
    char* data() { return bytes; }
    // Checks only the bytes from BufferSize to the end of the array. With a buffer of 80 these are
    // indexes 80 to 95.
    bool GuardIntact() const {
        for (std::size_t i = TPx3700::BufferSize; i < sizeof bytes; ++i)
            if (bytes[i] != '#')
                return false;
        return true;
    }
    char bytes[TPx3700::BufferSize + 16];
};

// Lends the string's own storage to the component's char* parameters, for arguments that are only
// read. The pointer dies with the string: a temporary as in Text("I") lasts until the end of the
// full call expression, so the result must not be kept in a variable.
char* Text(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

using px3700::testing::WorkedFrame;

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

// The handler samples the port at the moment the message arrives, which is how the test tells
// reporting before writing from reporting after it. Comparing the messages and frames afterwards
// could not show that order.
TEST_P(WorkedFrames, GoOnTheLineByteForByteAfterTheirMessage) {
    ScriptedLine line;
    // Starts at a value other than the expected 0, so the last check also fails if no "Enviado"
    // message arrives.
    std::size_t writesWhenReported = 99;
    line.px.OnVerboseMessage = [&](AnsiString msg) {
        if (msg.str().rfind("\nEnviado: ", 0) == 0)
            writesWhenReported = line.port->Written().size();
        // This handler takes the place of any set before, so it has to record the messages itself
        // for the checks below.
        line.messages.push_back(msg.str());
        return true;
    };
    line.Answer("L001:X,");
    char reply[80];
    // Named copies keep the characters alive, and NUL-terminated, for the whole exchange.
    const std::string command(GetParam().command);
    const std::string frame(GetParam().frame);
    line.px.EnviarComando(Text(command), GetParam().terminal, reply);
    EXPECT_EQ(line.Frames(), Texts{frame});
    ASSERT_GE(line.messages.size(), 1u);
    EXPECT_EQ(line.messages[0], "\nEnviado: " + frame + "\n");
    EXPECT_EQ(writesWhenReported, 0u) << "the frame must be reported before it is written";
}

INSTANTIATE_TEST_SUITE_P(Frames, WorkedFrames, ::testing::ValuesIn(px3700::testing::kWorkedFrames),
                         [](const ::testing::TestParamInfo<WorkedFrame>& p) {
                             // gtest builds the test name from this text, so a case name must be
                             // unique in its table and use only letters, digits and underscores.
                             return std::string(p.param.name);
                         });

TEST(WorkedFrame, HasTheTwelveBytesOfTheProtocol) {
    ScriptedLine line;
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    const unsigned char expected[] = {0x4C, 0x30, 0x30, 0x31, 0x3A, 0x49,
                                      0x2C, 0x30, 0x33, 0x39, 0x36, 0x0D};
    ASSERT_EQ(line.Frames().size(), 1u);
    // The length is given because the array has no terminating NUL. The bytes spell "L001:I,", the
    // four checksum digits "0396" and a CR: 7 + 4 + 1 = 12.
    EXPECT_EQ(line.Frames()[0], std::string(reinterpret_cast<const char*>(expected), 12));
}

struct ChecksumCase {
    const char* name;
    std::string text;
    int expected;
};

// gtest finds this overload through the namespace of the type and uses it in failure output.
// Without it the struct would be printed as raw bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class Checksums : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksums, AreTheSignedByteSumKeepingItsSign) {
    // No port is opened, as the checksum depends on the text alone.
    TPx3700 px(nullptr);
    EXPECT_EQ(px.GeneraChecksum(Text(GetParam().text)), GetParam().expected);
}

// "L001:I," adds up as 76+48+48+49+58+73+44 = 396. Bytes above 127 count as negative: 0xE9 is
// 233-256 = -23, and with 'A' the sum is 65-23 = 42. Beyond four digits the remainder by 10000 is
// kept with its sign: 100 times -128 is -12800, giving -2800, and 100 times 122 is 12200, giving
// 2200.
INSTANTIATE_TEST_SUITE_P(
    Sums, Checksums,
    ::testing::Values(ChecksumCase{"poll", "L001:I,", 396}, ChecksumCase{"empty", "", 0},
                      ChecksumCase{"e_acute_counts_minus_23", "\xE9", -23},
                      ChecksumCase{"mixed", "A\xE9", 42},
                      ChecksumCase{"negative_sum", std::string(74, '\xFF'), -74},
                      ChecksumCase{"negative_beyond_ten_thousand", std::string(100, '\x80'), -2800},
                      ChecksumCase{"positive_beyond_ten_thousand", std::string(100, 'z'), 2200}),
    [](const ::testing::TestParamInfo<ChecksumCase>& p) { return std::string(p.param.name); });

using px3700::testing::ReplyCase;

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreValidatedByLengthAndChecksum) {
    ScriptedLine line;
    // Raw bytes go in exactly as the table has them, since a framed answer would get a correct
    // checksum and could not test a wrong one.
    line.AnswerRaw(px3700::testing::Bytes(std::string(GetParam().bytes)));
    GuardedReply reply;
    char* result = line.px.EnviarComando(Text("I"), 1, reply.data());
    EXPECT_EQ(result, reply.data());
    const std::string expected(GetParam().bufferText);
    EXPECT_EQ(std::string(reply.data()), expected);
    EXPECT_TRUE(reply.GuardIntact());
    const Texts messages = line.TakeMessages();
    // A finished read is reported even when validation rejects it. The second message carries
    // whatever validation left in the buffer, which may be an error text instead of the received
    // bytes.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Recibido: " + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Validation, Replies, ::testing::ValuesIn(px3700::testing::kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& p) {
                             return std::string(p.param.name);
                         });

// Bytes and silences on the line: how many empty reads end a reply.
struct ReadingCase {
    const char* name;
    px3700::testing::Reply input;
    std::string expected; // what the buffer holds afterwards
    bool reported;        // "Recibido: ..." raised
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
    *os << c.name;
}

class Reading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, EndsAtTheTenthEmptyRead) {
    ScriptedLine line;
    line.AnswerRaw(GetParam().input);
    GuardedReply reply;
    line.px.EnviarComando(Text("I"), 1, reply.data());
    EXPECT_EQ(std::string(reply.data()), GetParam().expected);
    EXPECT_TRUE(reply.GuardIntact());
    const Texts messages = line.TakeMessages();
    // Stops here if nothing was reported, because messages[0] is read below.
    ASSERT_GE(messages.size(), 1u);
    if (GetParam().reported) {
        // The first message is compared with itself, so this checks just that there are two
        // messages and what the second one says.
        EXPECT_EQ(messages, (Texts{messages[0], "Recibido: " + GetParam().expected + "\n"}));
    } else {
        EXPECT_EQ(messages.size(), 1u) << "no Recibido after a time-out";
    }
}

// Empty reads add up over the whole reply and received bytes do not reset the count. In the second
// case 3+3+3 = 9 leaves room for the rest and the reply is complete. In the third, 5+5 = 10 ends
// the call before ",0411\r" is read, and the six characters already received give way to the error
// text.
INSTANTIATE_TEST_SUITE_P(
    Silences, Reading,
    ::testing::Values(
        ReadingCase{"silence", px3700::testing::Silence(), "ERROR: Respuesta fuera de tiempo",
                    false},
        ReadingCase{"nine_spread_empty_reads",
                    px3700::testing::Reply()
                        .EmptyReads(3)
                        .Bytes("L001:")
                        .EmptyReads(3)
                        .Bytes("X,04")
                        .EmptyReads(3)
                        .Bytes("11\r"),
                    "L001:X,0411\r", true},
        ReadingCase{
            "tenth_spread_empty_read_ends_it",
            px3700::testing::Reply().EmptyReads(5).Bytes("L001:X").EmptyReads(5).Bytes(",0411\r"),
            "ERROR: Respuesta fuera de tiempo", false}),
    [](const ::testing::TestParamInfo<ReadingCase>& p) { return std::string(p.param.name); });

TEST(Reply, ASilentTerminalHoldsTheCallerTenReadsOfSixSeconds) {
    ScriptedLine line;
    line.AnswerSilence();
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    // Virtual time, so the test itself does not wait. Each one-byte read may last 5000 * 1 + 1000
    // = 6000 ms, and ten of them make 60000 ms. Reading more bytes per call, or changing the
    // time-outs set on opening, changes this figure.
    EXPECT_EQ(line.clock.NowMs(), 60000u);
    EXPECT_EQ(line.port->EmptyReads(), 10);
}

TEST(Reply, WhatFollowsAnOverlongReplyStartsTheNextOneWhenReadAlone) {
    ScriptedLine line;
    // The first call gives up after 75 bytes without a CR and leaves the rest in the input. The
    // second call then starts exactly at 'L'; one byte more or less taken by the first would spoil
    // this reply.
    line.port->Feed(px3700::testing::Bytes(std::string(75, 'A') + "L001:X,0411\r"));
    char reply[80];
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta de longitud incorrecta");
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "L001:X,0411\r");
    EXPECT_EQ(line.port->Purges(), 0) << "reading alone discards nothing";
}

TEST(Exchange, DiscardsStaleInputBeforeWriting) {
    ScriptedLine line;
    line.port->Feed(
        px3700::testing::Bytes("L001:T,1,2,3,4,5,6,7,0999\r")); // late reply of an earlier poll
    // Feed puts bytes in the input at once, while this answer comes only after the write. Purging
    // must therefore come before writing: without it the old reply would be read first, and after
    // it the new reply could be lost.
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_EQ(std::string(reply), Framed("L001:R,"));
    EXPECT_EQ(line.port->Purges(), 1);
}

TEST(Exchange, ALateReplyToAnEarlierCommandIsNotTakenForTheNextOne) {
    ScriptedLine line;
    // The first poll gets nothing in time; its reply turns up afterwards.
    line.AnswerRaw(px3700::testing::Reply().EmptyReads(10).Bytes(Framed("L001:T,1,2,3,4,5,6,7,")));
    // The ten empty reads use up the first call, so the T reply is still unread when the second
    // command starts. That command's purge drops it, and the buffer ends up with "L001:R,0405\r".
    line.Answer("L001:R,");
    char reply[80];
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
    line.px.EnviarComando(Text("I"), 1, reply);
    EXPECT_EQ(std::string(reply), Framed("L001:R,"));
}

using px3700::testing::FitCase;

class CommandLimits : public ::testing::TestWithParam<FitCase> {};

TEST_P(CommandLimits, AFrameThatWouldNotFitOrWouldSplitIsNotSent) {
    const std::string command(GetParam().command);
    ScriptedLine line;
    // Queued for every case, though a refused command writes nothing and so never draws this
    // answer.
    line.Answer("L001:X,");
    GuardedReply reply;
    line.px.EnviarComando(Text(command), GetParam().terminal, reply.data());
    EXPECT_TRUE(reply.GuardIntact());
    switch (GetParam().result) {
    case px3700::wire::FrameError::ok:
        ASSERT_EQ(line.Frames().size(), 1u);
        // 79 characters and the terminating NUL fill the 80 bytes of the buffer.
        EXPECT_LE(line.Frames()[0].size(), 79u);
        EXPECT_STREQ(reply.data(), "L001:X,0411\r");
        break;
    // A line break inside the command would end the frame early and put two pieces on the line.
    // The refusal comes before the "Enviado" message, so the handler hears nothing either.
    case px3700::wire::FrameError::line_break:
        EXPECT_TRUE(line.Frames().empty());
        EXPECT_TRUE(line.TakeMessages().empty());
        EXPECT_STREQ(reply.data(), "ERROR: Comando con fin de linea");
        break;
    // Takes every other FrameError, so a new enumerator would be expected to give the too-long
    // text until it gets a case of its own.
    default:
        EXPECT_TRUE(line.Frames().empty());
        EXPECT_TRUE(line.TakeMessages().empty());
        EXPECT_STREQ(reply.data(), "ERROR: Comando demasiado largo");
        break;
    }
}

// The error text does go into the reply area. What stays untouched is the guard behind it,
// although the command alone is over six times the size of the buffer.
TEST(CommandLimits, AHugeCommandIsRefusedWithoutTouchingTheBuffer) {
    ScriptedLine line;
    GuardedReply reply;
    line.px.EnviarComando(Text(std::string(500, 'a')), 1, reply.data());
    EXPECT_TRUE(reply.GuardIntact());
    EXPECT_TRUE(line.Frames().empty());
    EXPECT_STREQ(reply.data(), "ERROR: Comando demasiado largo");
}

// The cases a C string can carry: it ends at its first NUL.
std::vector<FitCase> CStringFitCases() {
    // Commands go through Text as C strings, so one with an embedded NUL would arrive cut short
    // and test a different, shorter command than its table entry describes.
    std::vector<FitCase> cases;
    for (const FitCase& c : px3700::testing::kFitCases)
        if (c.command.find('\0') == std::string_view::npos)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, CommandLimits, ::testing::ValuesIn(CStringFitCases()),
                         [](const ::testing::TestParamInfo<FitCase>& p) {
                             return std::string(p.param.name);
                         });

using px3700::testing::FieldCase;

class Fields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(Fields, AreTheTextsBetweenCommas) {
    TPx3700 px(nullptr);
    char out[80];
    // ObtenerParametro takes a char*, so it gets a writable copy instead of the table's own text.
    std::string text(GetParam().text);
    // The result is the caller's output buffer, which lets a call be used directly as an
    // expression.
    EXPECT_EQ(px.ObtenerParametro(text.data(), GetParam().n, out), out);
    EXPECT_EQ(std::string(out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Numbering, Fields, ::testing::ValuesIn(px3700::testing::kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(NotOpen, EnviarComandoSendsNothingAndSaysNothing) {
    ScriptedLine line(false);
    GuardedReply reply;
    EXPECT_EQ(line.px.EnviarComando(Text("I"), 1, reply.data()), reply.data());
    EXPECT_STREQ(reply.data(), "ERROR: PX no abierto");
    // The open check comes before the frame is reported, so the error text in the buffer is the
    // only sign of the failure.
    EXPECT_TRUE(line.TakeMessages().empty());
    EXPECT_TRUE(line.Frames().empty());
}

// Unlike EnviarComando, which returns early on a closed port, a direct call passes its error text
// to the handler as if it had been received.
TEST(NotOpen, ObtenerRespuestaAloneReportsTheText) {
    ScriptedLine line(false);
    char reply[80];
    line.px.ObtenerRespuesta(reply);
    EXPECT_STREQ(reply, "ERROR: PX no abierto");
    EXPECT_EQ(line.TakeMessages(), Texts{"Recibido: ERROR: PX no abierto\n"});
}

// The handler and its result change nothing on the line or in the buffer.
TEST(VerboseHandler, NeitherItsResultNorItsAbsenceChangesTheExchange) {
    // Mode 0 keeps the handler of ScriptedLine, mode 1 answers false and mode 2 has none. Each run
    // gets a fresh line, so the results can be compared as plain lists: two frames, then two
    // buffers.
    auto run = [](int mode) {
        ScriptedLine line;
        if (mode == 1)
            line.px.OnVerboseMessage = [](AnsiString) { return false; };
        if (mode == 2)
            line.px.OnVerboseMessage = nullptr;
        line.Answer("L001:X,0");
        // "L001:X," adds up to 411, so 0412 is wrong by one. The second exchange thus takes the
        // error path, and the comparison covers a good and a bad reply.
        line.AnswerRaw(px3700::testing::Bytes("L001:X,0412\r"));
        char a[80], b[80];
        line.px.EnviarComando(Text("I"), 1, a);
        line.px.EnviarComando(Text("A?"), 7, b);
        return std::vector<std::string>{line.Frames()[0], line.Frames()[1], a, b};
    };
    const auto withHandler = run(0);
    EXPECT_EQ(run(1), withHandler);
    EXPECT_EQ(run(2), withHandler);
    // Pins the actual text, since three equally wrong runs would also compare equal. The number in
    // brackets is the computed checksum; the received one stays in the quoted reply.
    EXPECT_EQ(withHandler[3], "ERROR CHECKSUM: (0411) - L001:X,0412\r");
}

// A device that is gone: every read and write fails at once with the code of a
// hung-up line, as the platform layer reports one, and nothing waits. The
// exchange ends with its time-out text after exactly its ten reads, taking no
// time at all: no spinning through a read time-out, no busy loop.
class GoneDevice final : public win32::SerialDevice {
public:
    // The counter lives in the test because the device is handed over through a unique_ptr, out of
    // the test's reach.
    explicit GoneDevice(int& reads) : reads_(reads) {}
    // Reading and setting the state succeed, so AbrePuerto gets through its configuration and the
    // failures begin with the exchange.
    DWORD GetState(DCB&) override { return ERROR_SUCCESS; }
    DWORD SetState(const DCB&) override { return ERROR_SUCCESS; }
    DWORD Read(void*, DWORD, long long, DWORD& got) override {
        ++reads_;
        got = 0;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    DWORD Write(const void*, DWORD, long long, DWORD& written) override {
        written = 0;
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    DWORD Escape(DWORD) override { return ERROR_SUCCESS; }
    // Neither this failure nor that of the write cuts the exchange short: the test still counts
    // ten reads.
    DWORD Purge(DWORD) override { return ERROR_DEVICE_NOT_CONNECTED; }
    DWORD Close() override { return ERROR_SUCCESS; }

private:
    int& reads_;
};

TEST(HungUpLine, TheExchangeEndsAfterItsTenReadsWithoutWaiting) {
    px3700::testing::VirtualClock clock;
    // Installed before the port is opened, so that any waiting would show up in NowMs.
    px3700::testing::ScopedClock installed(clock);
    int reads = 0;
    win32::RegisterPort("gone:line", [&reads](DWORD&) -> std::unique_ptr<win32::SerialDevice> {
        return std::make_unique<GoneDevice>(reads);
    });
    {
        // The inner block destroys the component before its port name is unregistered.
        TPx3700 px(nullptr);
        ASSERT_EQ(px.AbrePuerto(Text("gone:line")), 1);
        char reply[80];
        px.EnviarComando(Text("I"), 1, reply);
        EXPECT_STREQ(reply, "ERROR: Respuesta fuera de tiempo");
        EXPECT_EQ(reads, 10);
        EXPECT_EQ(clock.NowMs(), 0u);
        // Read before CierraPuerto, whose own calls could replace the thread's last error.
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        px.CierraPuerto();
    }
    // The registered lambda refers to the local counter, so it must not stay registered after this
    // function ends.
    win32::UnregisterPort("gone:line");
}

} // namespace
