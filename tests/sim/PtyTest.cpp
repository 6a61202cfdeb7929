// The simulator over a real pseudo-terminal, driven by a small host of the
// test's own.
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "PtyClient.h"
#include "SimulatedLine.h"
#include "px3700/sim/Frame.h"

using px3700::sim::test::PtyClient;
using px3700::sim::test::Request;
using px3700::testing::SimulatedLine;

namespace {

// Field n of a reply as the host numbers them (1 is the head).
std::string Field(const std::string& reply, std::size_t n) {
    // The CR is cut off before the split. For "L007:H,0,1,99," and its checksum, n = 4 gives "99":
    // the head is 1, then 0 and 1. An n past the last field gives an empty string, which fails a
    // comparison instead of reading out of bounds.
    const auto f = px3700::sim::SplitFields(reply.substr(0, reply.size() - 1));
    return n - 1 < f.size() ? f[n - 1] : std::string();
}

TEST(PollCycle, CardReadDecisionPassageTransitAcknowledgement) {
    SimulatedLine line(R"({"terminals": [{
        "number": 7,
        "cardReads": [{"FGA": 8, "TPA": 2, "CDA": 4711}, {"FGA": 0, "TPA": 1, "CDA": 99}],
        "clock": {"day": 24, "month": 12, "year": 2025, "hour": 9, "minute": 5, "second": 30}
    }]})");
    PtyClient host(line.Path());

    std::string reply = host.Exchange(7, "I");
    ASSERT_EQ(reply, px3700::sim::FrameReply(7, 'H', {"8", "2", "4711"}));
    EXPECT_EQ(host.Exchange(7, "R, 5, 3,Welcome"), px3700::sim::FrameReply(7, 'X', {}));
    EXPECT_EQ(host.Exchange(7, "P,1"), px3700::sim::FrameReply(7, 'X', {}));

    // The second card read comes before the transit; it is refused.
    reply = host.Exchange(7, "I");
    // "L007:" takes five characters, so index 5 is the code letter.
    ASSERT_EQ(reply[5], 'H');
    EXPECT_EQ(Field(reply, 4), "99");
    EXPECT_EQ(host.Exchange(7, "C, 0,"), px3700::sim::FrameReply(7, 'X', {}));

    // Only the admitted card went through the passage.
    reply = host.Exchange(7, "I");
    // 241225 and 090530 are the scenario's clock: 24 December 2025, 9:05:30, each number padded to
    // two digits. The refused card 99 leaves no transit.
    EXPECT_EQ(reply,
              px3700::sim::FrameReply(7, 'T', {"8", "2", "4711", "1", "241225", "090530", "5"}));
    // Until acknowledged it stays.
    EXPECT_EQ(host.Exchange(7, "I"), reply);
    EXPECT_EQ(host.Exchange(7, "U"), px3700::sim::FrameReply(7, 'X', {}));
    EXPECT_EQ(host.Exchange(7, "I"), px3700::sim::FrameReply(7, 'R', {}));

    // The lambda's result is a copy, so the verdicts can be examined after With has returned.
    const auto verdicts = line.With([](px3700::sim::Line& l) { return l.At(7).verdicts; });
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(verdicts[0].admitted);
    EXPECT_EQ(verdicts[0].message, "Welcome");
    EXPECT_FALSE(verdicts[1].admitted);
}

TEST(SimulatedLineHelper, StateChangedByTheTestIsWhatTheHostSees) {
    SimulatedLine line(R"({"terminals": [{"number": 1}, {"number": 2}]})");
    PtyClient host(line.Path());
    EXPECT_EQ(host.Exchange(2, "I"), px3700::sim::FrameReply(2, 'R', {}));
    line.With([](px3700::sim::Line& l) { l.At(2).alarm = true; });
    EXPECT_EQ(host.Exchange(2, "I"), px3700::sim::FrameReply(2, 'A', {}));
    EXPECT_EQ(host.Exchange(1, "I"), px3700::sim::FrameReply(1, 'R', {}));
    // Frames are kept without their CR. The sum for terminal 2 is one higher than for terminal 1,
    // as "2" is one above "1": 397 against 396.
    EXPECT_EQ(line.Received(),
              (std::vector<std::string>{"L002:I,0397", "L002:I,0397", "L001:I,0396"}));
}

TEST(SimulatedLineHelper, TheWorkedFrameIsAnsweredByteForByte) {
    SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    PtyClient host(line.Path());
    // Both frames are typed out instead of built by FrameReply. R is 9 above I, so the sum goes
    // from 396 to 405.
    host.Send("L001:I,0396\r");
    EXPECT_EQ(host.ReadReply(), "L001:R,0405\r");
}

TEST(Line, WhatNoTerminalTakesGetsNoAnswer) {
    SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    PtyClient host(line.Path());
    host.Send("L001:I,0397\r"); // wrong checksum
    // The digits are right for these characters (76+48+49+58+73+44 = 348), so it is the short
    // terminal number that gets the frame dropped.
    host.Send("L01:I,0348\r");  // too short
    host.Send(Request(2, "I")); // not on this line
    host.Send(Request(1, "I"));
    // One reply, though four frames were sent; Received counts all four, so unanswered frames are
    // recorded too.
    EXPECT_EQ(host.ReadReply(), "L001:R,0405\r");
    EXPECT_EQ(line.Received().size(), 4u);
}

TEST(Line, AHostMayCloseAndComeBack) {
    SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    {
        PtyClient first(line.Path());
        EXPECT_EQ(first.Exchange(1, "I"), "L001:R,0405\r");
    }
    // On Linux the master side of a pseudo-terminal sees a hang-up when the last slave is closed;
    // the simulator has to outlast that for this client to be answered.
    PtyClient second(line.Path());
    EXPECT_EQ(second.Exchange(1, "I"), "L001:R,0405\r");
}

TEST(Line, BytesWithoutCRAreDroppedAndTheLineGoesOn) {
    SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    PtyClient host(line.Path());
    host.Send(std::string(600, 'L'));
    host.Send("\r");
    EXPECT_EQ(host.Exchange(1, "I"), "L001:R,0405\r");
}

// Faults as a host meets them; their bytes are checked on the line model.
TEST(FaultsOnThePty, SplitReplyArrivesWhole) {
    SimulatedLine line(R"({"terminals": [{"number": 1,
        "fault": {"kind": "split", "pieces": 4, "pauseMs": 5}}]})");
    PtyClient host(line.Path());
    // ReadReply gathers bytes until the CR, so four pieces with 5 ms between them look like one
    // reply.
    EXPECT_EQ(host.Exchange(1, "I"), "L001:R,0405\r");
}

TEST(FaultsOnThePty, LateReplyComesAfterTheHostGaveUp) {
    SimulatedLine line(R"({"terminals": [{"number": 1,
        "fault": {"kind": "late", "delayMs": 200, "remaining": 1}}]})");
    PtyClient host(line.Path());
    host.Send(Request(1, "I"));
    EXPECT_EQ(host.ReadFor(std::chrono::milliseconds{20}), "");
    // The late reply must be read before the next Exchange, which would otherwise take it for its
    // own. With "remaining" at 1 the fault is then used up.
    EXPECT_EQ(host.ReadReply(), "L001:R,0405\r");
    EXPECT_EQ(host.Exchange(1, "I"), "L001:R,0405\r");
}

TEST(FaultsOnThePty, SilentTerminalLeavesTheOthersAnswering) {
    SimulatedLine line(
        R"({"terminals": [{"number": 1}, {"number": 2, "fault": {"kind": "silence"}}]})");
    PtyClient host(line.Path());
    host.Send(Request(2, "I"));
    // Nothing is read after the silent terminal's poll: the first reply on the line must be
    // terminal 1's.
    EXPECT_EQ(host.Exchange(1, "I"), "L001:R,0405\r");
}

TEST(FaultsOnThePty, PacedReplyArrivesWhole) {
    SimulatedLine line(R"({"baud": 9600, "terminals": [{"number": 1, "cardReads": [{"FGA": 8,
        "TPA": 1, "CDA": 4711}]}]})");
    PtyClient host(line.Path());
    EXPECT_EQ(host.Exchange(1, "I"), "L001:H,8,1,4711,0837\r");
}

TEST(FaultsOnThePty, StopDoesNotWaitForALateReply) {
    // Held by pointer so that the test can destroy the line at a chosen moment, from the async
    // thread below.
    auto line = std::make_unique<SimulatedLine>(
        R"({"terminals": [{"number": 1, "fault": {"kind": "late", "delayMs": 3600000}}]})");
    PtyClient host(line->Path());
    host.Send(Request(1, "I"));
    // Wait until the poll has arrived: from then on a reply is due an hour later (3600000 ms), and
    // the stop must not sit that out.
    while (line->Received().empty())
        std::this_thread::yield();
    auto stopped = std::async(std::launch::async, [&] { line.reset(); });
    // The bound only keeps a broken stop from hanging the run.
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds{30}), std::future_status::ready);
}

} // namespace
