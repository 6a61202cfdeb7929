// The host engine's Line on a scripted port: what it puts on the line, the
// time-outs it derives, every error kind it tells apart, the trace and cancelling.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostFixture.h"
#include "ReplyCases.h"
#include "px3700/wire/Reply.h"

namespace {

using namespace px3700;
using host::Errc;
using px3700::testing::Framed;
using px3700::testing::HostLine;
using std::chrono::milliseconds;

TEST(LineTimeouts, FollowTheBaudRate) {
    struct Case {
        unsigned baud;
        long long reply, interByte;
    };
    // 75 bytes of 10 bits rounded up plus 171 ms; 96 characters, at least 20 ms.
    const Case cases[] = {{9600, 250, 100}, {0, 250, 100},     {19200, 211, 50},
                          {1200, 796, 800}, {115200, 178, 20}, {57600, 185, 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(host::ReplyTimeoutFor(c.baud).count(), c.reply) << c.baud;
        EXPECT_EQ(host::InterByteTimeoutFor(c.baud).count(), c.interByte) << c.baud;
    }
}

TEST(LineOpen, SetsTheLineAndTheReturnWhatHasArrivedMode) {
    HostLine h;
    const DCB dcb = h.port->State();
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    EXPECT_TRUE(h.port->Dtr());
    EXPECT_TRUE(h.port->Rts());
    const COMMTIMEOUTS t = h.port->Timeouts();
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_GT(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_LT(t.ReadTotalTimeoutConstant, 250u) << "waits come in slices, for cancelling";
    EXPECT_EQ(h.line.ReplyTimeout(), milliseconds(250));
    EXPECT_EQ(h.line.InterByteTimeout(), milliseconds(100));
}

TEST(LineOpen, ASettableTimeoutAndBaud) {
    host::LineOptions options;
    options.baud = 19200;
    options.replyTimeout = milliseconds(40);
    HostLine h(options);
    EXPECT_EQ(h.port->State().BaudRate, 19200u);
    EXPECT_EQ(h.line.ReplyTimeout(), milliseconds(40));
    EXPECT_EQ(h.line.InterByteTimeout(), milliseconds(50));
    h.port->QueueReply(px3700::testing::Silence());
    auto reply = h.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::timeout);
    EXPECT_EQ(h.clock.NowMs(), 40u);
}

TEST(LineOpen, FailuresCarryTheWin32Code) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    const std::string name = px3700::testing::FreshPortName("refusing");
    auto port = px3700::testing::ScriptedPort::Register(name);
    port->RefuseOpen(ERROR_ACCESS_DENIED);
    auto refused = host::Line::Open(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), Errc::open_failed);
    EXPECT_EQ(refused.error().reason, static_cast<long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(refused.error().detail(), name);

    auto empty = host::Line::Open("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.code(), Errc::open_failed);

    auto unconfigurable = px3700::testing::ScriptedPort::Register(name + "-state");
    unconfigurable->FailSetCommState(ERROR_GEN_FAILURE);
    auto failed = host::Line::Open(name + "-state");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().reason, static_cast<long>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(unconfigurable->IsOpen()) << "a port that could not be set is closed again";
}

TEST(LineOpen, IsExclusiveAndReopens) {
    HostLine h;
    auto second = host::Line::Open(h.name);
    EXPECT_FALSE(second.ok()) << "a held port is not opened twice";
    h.line.Close();
    EXPECT_FALSE(h.line.IsOpen());
    ASSERT_TRUE(h.line.Reopen().ok());
    EXPECT_TRUE(h.line.IsOpen());
    EXPECT_EQ(h.port->Opens(), 2);
}

// The shared tables of the protocol, through the Line: every worked frame goes
// out byte for byte, a command that does not fit is refused before anything is
// written, and every reply case is a reply or a malformed one with its reason.
class WorkedFrames : public ::testing::TestWithParam<px3700::testing::WorkedFrame> {};

// The head a terminal answers with: the head of the frame it answers.
std::string HeadOf(int terminal) {
    char head[32];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    return head;
}

TEST_P(WorkedFrames, GoOnTheLineByteForByte) {
    HostLine h;
    h.Answer(HeadOf(GetParam().terminal) + "X,");
    EXPECT_TRUE(h.line.Exchange(GetParam().terminal, GetParam().command).ok());
    EXPECT_EQ(h.Frames(), std::vector<std::string>{std::string(GetParam().frame)});
}

INSTANTIATE_TEST_SUITE_P(Line, WorkedFrames, ::testing::ValuesIn(px3700::testing::kWorkedFrames),
                         [](const auto& p) { return std::string(p.param.name); });

class FitCases : public ::testing::TestWithParam<px3700::testing::FitCase> {};

TEST_P(FitCases, AreSentOrRefusedLocally) {
    HostLine h;
    h.Answer(HeadOf(GetParam().terminal) + "X,");
    auto reply = h.line.Exchange(GetParam().terminal, GetParam().command);
    switch (GetParam().result) {
    case wire::FrameError::ok:
        EXPECT_TRUE(reply.ok());
        EXPECT_EQ(h.Frames().size(), 1u);
        return;
    case wire::FrameError::too_long:
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.code(), Errc::too_long);
        break;
    case wire::FrameError::line_break:
    case wire::FrameError::nul_inside:
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.code(), Errc::line_break);
        break;
    }
    EXPECT_TRUE(h.Frames().empty()) << "nothing goes on the line";
}

INSTANTIATE_TEST_SUITE_P(Line, FitCases, ::testing::ValuesIn(px3700::testing::kFitCases),
                         [](const auto& p) { return std::string(p.param.name); });

class ReplyTable : public ::testing::TestWithParam<px3700::testing::ReplyCase> {};

// Bytes with no head in them are line noise: skipped, and the reply behind them
// taken. A reply behind a case with a head is not reached: the case is judged.
TEST_P(ReplyTable, IsAReplyOrMalformedWithItsReason) {
    HostLine h;
    const std::string behind = Framed("L001:A,");
    h.AnswerRaw(px3700::testing::Bytes(std::string(GetParam().bytes) + behind));
    auto reply = h.line.Exchange(1, "I");
    if (GetParam().bytes.find("L001:") == std::string_view::npos) {
        ASSERT_TRUE(reply.ok()) << reply.error().what();
        EXPECT_EQ(reply->raw(), behind);
        EXPECT_EQ(h.clock.NowMs(), 0u);
        return;
    }
    if (GetParam().status == wire::ReplyStatus::ok) {
        ASSERT_TRUE(reply.ok()) << reply.error().what();
        EXPECT_EQ(reply->raw(), GetParam().bytes);
        return;
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::malformed);
    EXPECT_EQ(reply.error().reason, static_cast<long>(GetParam().status));
    EXPECT_EQ(h.clock.NowMs(), 0u) << "judged when it came, not after a time-out";
}

INSTANTIATE_TEST_SUITE_P(Line, ReplyTable, ::testing::ValuesIn(px3700::testing::kReplyCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LineExchange, ReturnsTheReplyWithItsCodeAndFields) {
    HostLine h;
    h.Answer("L001:T,8,1,4711,1,020625,101500,0,");
    auto reply = h.line.Exchange(1, "I");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->code(), 'T');
    const std::string framed = Framed("L001:T,8,1,4711,1,020625,101500,0,");
    EXPECT_EQ(reply->view(), framed.substr(0, framed.size() - 1));
    EXPECT_EQ(reply->raw().back(), '\r');
    EXPECT_EQ(reply->field(4), "4711");
    EXPECT_EQ(reply->value(4), 4711);
    EXPECT_EQ(h.clock.NowMs(), 0u) << "a reply that is there is not waited for";
}

TEST(LineExchange, DiscardsStaleInputBeforeWriting) {
    HostLine h;
    h.port->Feed(px3700::testing::Bytes(Framed("L001:T,1,2,3,4,5,6,7,")));
    h.Answer("L001:R,");
    auto reply = h.line.Exchange(1, "I");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->code(), 'R');
}

const auto kGood = Framed("L001:R,");
const auto kStatus = [](wire::ReplyStatus s) { return static_cast<long>(s); };

// Where the line purges its input before a frame: only where stale input may hold
// a reply that would pass for the next one. A late reply of the terminal asked
// bears its head, so it must be dropped, even when it comes after an exchange
// with another terminal that ended cleanly.
struct PurgeStep {
    int terminal;
    px3700::testing::Reply reply;
    char code;            // the reply's code; 0: the exchange fails
    std::string fedAfter; // bytes that arrive unasked after the exchange
};
struct PurgeCase {
    const char* name;
    std::string fedBefore; // in the input when the line opens
    std::vector<PurgeStep> steps;
    int purges;
};

TEST(LineExchange, PurgesOnlyWhereStaleInputMayPassForAReply) {
    const std::string lateTransit = Framed("L001:T,1,2,3,4,5,6,7,");
    const PurgeCase cases[] = {
        {"clean_exchanges_after_the_open",
         "",
         {{1, px3700::testing::Bytes(kGood), 'R', ""},
          {2, px3700::testing::Bytes(Framed("L002:R,")), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         1},
        {"stale_input_at_the_open", lateTransit, {{1, px3700::testing::Bytes(kGood), 'R', ""}}, 1},
        {"a_late_reply_after_another_terminals_clean_exchange",
         "",
         {{1, px3700::testing::Silence(), 0, ""},
          {2, px3700::testing::Bytes(Framed("L002:R,")), 'R', ""},
          {2, px3700::testing::Bytes(Framed("L002:R,")), 'R', lateTransit},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         4},
        // The next poll takes the late reply for its own; its own comes behind.
        {"a_late_reply_taken_by_the_next_exchange",
         "",
         {{1, px3700::testing::Silence(), 0, ""},
          {1, px3700::testing::Bytes(lateTransit), 'T', Framed("L001:A,")},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         3},
        // A code the command cannot get: the reply is another command's.
        {"a_reply_the_command_cannot_get",
         "",
         {{1, px3700::testing::Bytes(Framed("L001:Z,")), 'Z', Framed("L001:A,")},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         3},
        {"bytes_after_the_cr",
         "",
         {{1, px3700::testing::Bytes(kGood + "L001:T,8"), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         2},
        {"a_spoiled_reply",
         "",
         {{1, px3700::testing::Bytes("L001:R,0406\r"), 0, lateTransit},
          {2, px3700::testing::Bytes(Framed("L002:R,")), 'R', ""},
          {2, px3700::testing::Bytes(Framed("L002:R,")), 'R', lateTransit},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""},
          {1, px3700::testing::Bytes(kGood), 'R', ""}},
         4},
    };
    for (const PurgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostLine h;
        if (!c.fedBefore.empty())
            h.port->Feed(px3700::testing::Bytes(c.fedBefore));
        for (const PurgeStep& step : c.steps) {
            h.AnswerRaw(step.reply);
            auto reply = h.line.Exchange(step.terminal, "I");
            if (step.code == 0) {
                EXPECT_FALSE(reply.ok());
            } else {
                ASSERT_TRUE(reply.ok()) << reply.error().what();
                EXPECT_EQ(reply->code(), step.code) << "terminal " << step.terminal;
            }
            if (!step.fedAfter.empty())
                h.port->Feed(px3700::testing::Bytes(step.fedAfter));
        }
        EXPECT_EQ(h.port->Purges(), c.purges);
    }
}

// What each kind of reply gives, and how long the exchange took on the clock.
struct ArrivalCase {
    const char* name;
    px3700::testing::Reply reply;
    Errc code; // ignored when ok
    bool ok;
    long reason;
    std::uint64_t elapsedMs;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyKinds : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ReplyKinds, AreToldApart) {
    const ArrivalCase& c = GetParam();
    HostLine h;
    h.AnswerRaw(c.reply);
    h.Answer("L001:R,"); // the next exchange on the same line
    auto reply = h.line.Exchange(1, "I");
    EXPECT_EQ(h.clock.NowMs(), c.elapsedMs);
    ASSERT_EQ(reply.ok(), c.ok);
    if (!c.ok) {
        EXPECT_EQ(reply.code(), c.code) << reply.error().what();
        EXPECT_EQ(reply.error().reason, c.reason);
    } else {
        EXPECT_EQ(reply->raw(), kGood) << "the reply of the terminal asked";
    }
    if (std::string(c.name) == "split_long_pause")
        return; // its tail comes after the time-out, into the next exchange
    auto next = h.line.Exchange(1, "I");
    ASSERT_TRUE(next.ok()) << "the fault must not spill into the next exchange";
    EXPECT_EQ(next->code(), 'R');
}

INSTANTIATE_TEST_SUITE_P(
    Line, ReplyKinds,
    ::testing::Values(
        ArrivalCase{"sound", px3700::testing::Bytes(kGood), Errc::timeout, true, 0, 0},
        ArrivalCase{"silence", px3700::testing::Silence(), Errc::timeout, false, 0, 250},
        ArrivalCase{"cut_short", px3700::testing::Bytes(kGood.substr(0, 8)), Errc::timeout, false,
                    0, 100},
        ArrivalCase{"no_cr", px3700::testing::Bytes(kGood.substr(0, kGood.size() - 1)),
                    Errc::timeout, false, 0, 100},
        ArrivalCase{"cut_with_cr", px3700::testing::Bytes("L001:R\r"), Errc::malformed, false,
                    kStatus(wire::ReplyStatus::bad_length), 0},
        ArrivalCase{"overlong",
                    px3700::testing::Bytes(Framed("L001:R," + std::string(70, 'Z') + ",")),
                    Errc::malformed, false, kStatus(wire::ReplyStatus::bad_length), 0},
        ArrivalCase{"bad_checksum", px3700::testing::Bytes("L001:R,0406\r"), Errc::malformed, false,
                    kStatus(wire::ReplyStatus::bad_checksum), 0},
        ArrivalCase{"nul_inside", px3700::testing::Bytes(std::string("L001:R,\0", 8) + "0405\r"),
                    Errc::malformed, false, kStatus(wire::ReplyStatus::nul_inside), 0},
        // Bytes before a head are skipped, a CR among them or not: line noise, the
        // tail of a reply cut off in an exchange before, a reply cut short.
        ArrivalCase{"noise_before", px3700::testing::Bytes("#~" + kGood), Errc::timeout, true, 0,
                    0},
        ArrivalCase{"noise_with_cr_before", px3700::testing::Bytes("#~\r" + kGood), Errc::timeout,
                    true, 0, 0},
        ArrivalCase{"tail_of_a_cut_reply_before",
                    px3700::testing::Bytes("4,1,020625,101500,0,1281\r" + kGood), Errc::timeout,
                    true, 0, 0},
        ArrivalCase{"reply_cut_without_cr_before", px3700::testing::Bytes("L001:T,8,1" + kGood),
                    Errc::timeout, true, 0, 0},
        ArrivalCase{"a_head_that_never_ends_before", px3700::testing::Bytes("L00\r" + kGood),
                    Errc::timeout, true, 0, 0},
        ArrivalCase{"noise_then_pause_then_reply",
                    px3700::testing::Bytes("#~").EmptyReads(6).Bytes(kGood), Errc::timeout, true, 0,
                    120},
        ArrivalCase{"noise_alone", px3700::testing::Bytes("#~\r"), Errc::timeout, false, 0, 250},
        ArrivalCase{"noise_past_the_longest_reply",
                    px3700::testing::Bytes(std::string(200, '#') + kGood), Errc::timeout, true, 0,
                    0},
        // A reply of another terminal is not this exchange's: read on for its own.
        ArrivalCase{"another_terminals_reply_then_own",
                    px3700::testing::Bytes(Framed("L002:T,8,1,") + kGood), Errc::timeout, true, 0,
                    0},
        ArrivalCase{"another_terminals_reply_alone", px3700::testing::Bytes(Framed("L002:R,")),
                    Errc::timeout, false, 0, 250},
        ArrivalCase{"another_terminals_reply_then_own_late",
                    px3700::testing::Bytes(Framed("L002:R,")).EmptyReads(8).Bytes(kGood),
                    Errc::timeout, true, 0, 160},
        ArrivalCase{"another_terminals_reply_then_own_too_late",
                    px3700::testing::Bytes(Framed("L002:R,")).EmptyReads(13).Bytes(kGood),
                    Errc::timeout, false, 0, 250},
        ArrivalCase{"another_terminals_spoiled_reply",
                    px3700::testing::Bytes("L002:R,0407\r" + kGood), Errc::malformed, false,
                    kStatus(wire::ReplyStatus::bad_checksum), 0},
        // Empty reads of the scripted port are pauses of one read slice (20 ms).
        ArrivalCase{
            "split_short_pauses",
            px3700::testing::Bytes("L001:").EmptyReads(4).Bytes("R,").EmptyReads(4).Bytes("0405\r"),
            Errc::timeout, true, 0, 160},
        ArrivalCase{"split_long_pause",
                    px3700::testing::Bytes("L001:").EmptyReads(6).Bytes("R,0405\r"), Errc::timeout,
                    false, 0, 100},
        ArrivalCase{"first_byte_just_in_time", px3700::testing::Reply().EmptyReads(12).Bytes(kGood),
                    Errc::timeout, true, 0, 240},
        ArrivalCase{"late", px3700::testing::Reply().EmptyReads(13).Bytes(kGood), Errc::timeout,
                    false, 0, 250}),
    [](const ::testing::TestParamInfo<ArrivalCase>& p) { return std::string(p.param.name); });

TEST(LineExchange, BytesAfterTheCrAreNotPartOfTheReply) {
    HostLine h;
    h.AnswerRaw(px3700::testing::Bytes(kGood + "L001:T"));
    auto reply = h.line.Exchange(1, "I");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->raw(), kGood);
}

TEST(LineExchange, AMalformedReplyKeepsItsBytes) {
    HostLine h;
    h.AnswerRaw(px3700::testing::Bytes("L001:R,0406\r"));
    auto reply = h.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().detail(), "L001:R,0406\r");
    EXPECT_STREQ(reply.error().what(), host::Describe(Errc::malformed));
}

// Local refusals: nothing goes on the line.
TEST(LineExchange, RefusesLocallyWithoutWriting) {
    struct Case {
        const char* name;
        int terminal;
        std::string command;
        Errc code;
    };
    const Case cases[] = {
        {"sixty_nine", 1, std::string(69, 'a'), Errc::too_long},
        {"four_digit_terminal", 1000, std::string(68, 'a'), Errc::too_long},
        {"carriage_return", 1, "H,1,2,a\rb,c,3", Errc::line_break},
        {"line_feed", 1, "H,1,2,a\nb,c,3", Errc::line_break},
        {"nul", 1, std::string("H,1\0", 4), Errc::line_break},
    };
    for (const Case& c : cases) {
        HostLine h;
        auto reply = h.line.Exchange(c.terminal, c.command);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.code(), c.code) << c.name;
        EXPECT_TRUE(h.Frames().empty()) << c.name;
    }
    HostLine fits;
    fits.Answer("L999:X,");
    EXPECT_TRUE(fits.line.Exchange(999, std::string(68, 'a')).ok());

    HostLine closed;
    closed.line.Close();
    auto reply = closed.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::not_open);
    EXPECT_TRUE(closed.Frames().empty());

    host::Line moved = std::move(closed.line);
    EXPECT_EQ(closed.line.Exchange(1, "I").code(), Errc::not_open);
}

TEST(LineExchange, ALostDeviceIsLineLost) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    px3700::testing::HangUpPort port([](const std::string&) { return Framed("L001:R,"); });
    host::Line line = px3700::testing::OpenLine(port.Name());
    ASSERT_TRUE(line.Exchange(1, "I").ok());
    port.SetGone(true);
    auto reply = line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::line_lost);
    EXPECT_EQ(reply.error().reason, 1167);
    EXPECT_EQ(clock.NowMs(), 0u) << "a hang-up is reported at once, not after a time-out";
    EXPECT_FALSE(line.Reopen().ok());
    port.SetGone(false);
    ASSERT_TRUE(line.Reopen().ok());
    EXPECT_TRUE(line.Exchange(1, "I").ok());
}

TEST(LineExchange, AFrameNotWrittenWholeIsAWriteFailure) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    px3700::testing::HangUpPort port([](const std::string&) { return Framed("L001:R,"); });
    host::Line line = px3700::testing::OpenLine(port.Name());
    port.SetStalled(true);
    auto reply = line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::write_failed);
    EXPECT_EQ(reply.error().detail(), "L001:I,0396\r");
    port.SetStalled(false);
    EXPECT_TRUE(line.Exchange(1, "I").ok()) << "the line itself is still there";
}

// A line whose trace is recorded: every event, and its bytes kept past the call.
struct TracedLine : HostLine {
    TracedLine() {
        line.SetTrace([this](const host::TraceEvent& e) {
            events.push_back(e);
            bytes.emplace_back(e.bytes);
        });
    }
    std::vector<host::TraceEvent> events;
    std::vector<std::string> bytes;
};

TEST(LineTrace, SeesEveryFrameReplyAndFaultWithItsTime) {
    TracedLine h;
    auto& events = h.events;
    auto& bytes = h.bytes;
    h.Answer("L001:R,");
    h.port->QueueReply(px3700::testing::Silence());
    ASSERT_TRUE(h.line.Exchange(1, "I").ok());
    EXPECT_FALSE(h.line.Exchange(2, "I").ok());
    EXPECT_FALSE(h.line.Exchange(3, std::string(69, 'a')).ok());
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(bytes, (std::vector<std::string>{"L001:I,0396\r", kGood, "L002:I,0397\r", "",
                                               std::string(69, 'a')}));
    EXPECT_EQ(events[0].direction, host::Direction::to_terminal);
    EXPECT_FALSE(events[0].fault.has_value());
    EXPECT_EQ(events[1].direction, host::Direction::from_terminal);
    EXPECT_EQ(events[1].code, 'R');
    EXPECT_EQ(events[2].terminal, 2);
    EXPECT_EQ(events[3].fault, Errc::timeout);
    EXPECT_EQ(events[3].code, 0);
    EXPECT_EQ(events[3].time.time_since_epoch() - events[2].time.time_since_epoch(),
              milliseconds(250));
    EXPECT_EQ(events[4].fault, Errc::too_long);
    h.line.SetTrace({});
    h.Answer("L001:R,");
    ASSERT_TRUE(h.line.Exchange(1, "I").ok());
    EXPECT_EQ(events.size(), 5u) << "a cleared hook sees nothing";
}

// What an exchange skips is traced as it comes: noise as a malformed reply, a
// reply of another terminal as wrong_terminal with its bytes and code, both
// under the terminal asked; then the reply taken.
TEST(LineTrace, SeesTheBytesAnExchangeSkipped) {
    TracedLine h;
    const auto& events = h.events;
    const std::string other = Framed("L002:T,8,1,4711,1,020625,101500,0,");
    h.AnswerRaw(px3700::testing::Bytes("#~" + other + kGood));
    auto reply = h.line.Exchange(1, "I");
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    EXPECT_EQ(reply->raw(), kGood);
    EXPECT_EQ(h.bytes, (std::vector<std::string>{"L001:I,0396\r", "#~", other, kGood}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].fault, Errc::malformed);
    EXPECT_EQ(events[2].fault, Errc::wrong_terminal);
    EXPECT_EQ(events[2].code, 'T');
    EXPECT_EQ(events[2].terminal, 1) << "the terminal asked";
    EXPECT_EQ(events[2].direction, host::Direction::from_terminal);
    EXPECT_FALSE(events[3].fault.has_value());
    EXPECT_EQ(events[3].code, 'R');
}

// A line that never stops bringing bytes ends the exchange when the longest
// reply would have come: the reply time-out and 75 pauses between bytes.
TEST(LineExchange, EndlessNoiseEndsWithinTheBoundOfTheLongestReply) {
    HostLine h;
    px3700::testing::Reply noise;
    for (int i = 0; i < 2000; ++i)
        noise.Bytes("L").EmptyReads(4);
    h.AnswerRaw(noise);
    auto reply = h.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::timeout);
    EXPECT_EQ(h.clock.NowMs(), 250u + 75u * 100u);
}

TEST(LineCancel, EndsAWaitAtOnceAndStaysUntilResumed) {
    HostLine h;
    h.port->QueueReply(px3700::testing::Silence());
    // Cancelled while the frame goes out: the wait for the reply ends at once.
    h.line.SetTrace([&](const host::TraceEvent& e) {
        if (e.direction == host::Direction::to_terminal)
            h.line.Cancel();
    });
    auto reply = h.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::cancelled);
    EXPECT_EQ(h.clock.NowMs(), 0u);
    h.line.SetTrace({});
    EXPECT_EQ(h.line.Exchange(1, "I").code(), Errc::cancelled);
    EXPECT_EQ(h.Frames().size(), 1u) << "nothing more is sent while cancelled";
    EXPECT_FALSE(h.line.Wait(milliseconds(1000)));
    EXPECT_EQ(h.clock.NowMs(), 0u);
    h.line.ResumeAfterCancel();
    h.Answer("L001:R,");
    EXPECT_TRUE(h.line.Exchange(1, "I").ok());
}

// A pause of the line is one wait on its clock, not a wake-up every few
// milliseconds; a cancel before it ends it before any time passes.
TEST(LineWait, IsOneWaitOnTheLinesClock) {
    host::CancelToken token;
    host::LineOptions options;
    options.cancel = &token;
    HostLine h(options);
    EXPECT_TRUE(h.line.Wait(milliseconds(1000)));
    EXPECT_EQ(h.clock.Sleeps(), std::vector<DWORD>{1000});
    token.Cancel();
    EXPECT_FALSE(h.line.Wait(milliseconds(1000)));
    EXPECT_EQ(h.clock.NowMs(), 1000u);
}

TEST(LineCancel, ATokenSharedByLinesCancelsEach) {
    host::CancelToken token;
    host::LineOptions options;
    options.cancel = &token;
    HostLine a(options);
    HostLine b(options);
    token.Cancel();
    EXPECT_EQ(a.line.Exchange(1, "I").code(), Errc::cancelled);
    EXPECT_EQ(b.line.Exchange(1, "I").code(), Errc::cancelled);
    token.Reset();
    a.Answer("L001:R,");
    EXPECT_TRUE(a.line.Exchange(1, "I").ok());
}

TEST(LineCancel, FromAnotherThreadEndsAWaitOnTheRealClock) {
    // A minute-long time-out: only the cancel can end this wait in time.
    const std::string name = px3700::testing::FreshPortName("cancel");
    auto port = px3700::testing::ScriptedPort::Register(name);
    host::LineOptions options;
    options.replyTimeout = milliseconds(60000);
    host::Line line = px3700::testing::OpenLine(name, options);
    port->QueueReply(px3700::testing::Silence());
    std::thread canceller([&] {
        while (port->Written().empty())
            std::this_thread::yield();
        line.Cancel();
    });
    auto reply = line.Exchange(1, "I");
    canceller.join();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::cancelled);
}

TEST(Errors, EveryKindHasItsOwnText) {
    std::vector<std::string> texts;
    for (int i = 0; i <= static_cast<int>(Errc::wrong_terminal); ++i) {
        const std::string text = host::Describe(static_cast<Errc>(i));
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, "unknown error") << i;
        for (const auto& other : texts)
            EXPECT_NE(text, other) << i;
        texts.push_back(text);
    }
    EXPECT_STREQ(host::Describe(static_cast<Errc>(200)), "unknown error");
}

// A default is a success, never a fault in disguise (a default Error used to read
// as a time-out); a value taken from an error stops the program in every build.
TEST(Results, ADefaultIsASuccessAndAMissingValueIsNeverHandedOut) {
    const host::Error none;
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.code, Errc::none);
    EXPECT_STREQ(none.what(), "no error");
    const host::Status fromDefault = host::Error();
    EXPECT_TRUE(fromDefault.ok());
    const host::Status success;
    EXPECT_EQ(success.code(), Errc::none);
    const host::Result<int> value(7);
    EXPECT_EQ(value.code(), Errc::none);
    EXPECT_TRUE(value.error().ok());
    const host::Result<int> failed{host::Error(Errc::timeout)};
    EXPECT_DEATH(static_cast<void>(failed.value()),
                 "a result's value was taken from an error \\(no reply within the time-out\\)");
}

TEST(LineTrace, AFaultCarriesItsReason) {
    HostLine h;
    std::vector<host::TraceEvent> events;
    h.line.SetTrace([&](const host::TraceEvent& e) { events.push_back(e); });
    h.AnswerRaw(px3700::testing::Bytes("L001:R,0406\r")); // one off the checksum
    const auto reply = h.line.Exchange(1, "I");
    ASSERT_FALSE(reply.ok());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].fault, Errc::malformed);
    EXPECT_EQ(events[1].reason, static_cast<long>(wire::ReplyStatus::bad_checksum));
    EXPECT_EQ(events[1].reason, reply.error().reason);
    EXPECT_EQ(events[0].reason, 0) << "no fault, no reason";
}

} // namespace
