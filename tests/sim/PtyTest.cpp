// The simulator over a real pseudo-terminal, driven by a small host of the
// test's own.
#include <gtest/gtest.h>

#include "PtyClient.h"
#include "SimulatedLine.h"
#include "px3700sim/Frame.h"

using px3700::testing::SimulatedLine;
using simtest::PtyClient;
using simtest::Request;

namespace {

// Field n of a reply as the host numbers them (1 is the head).
std::string Field(const std::string& reply, std::size_t n) {
    const auto f = px3700sim::SplitFields(reply.substr(0, reply.size() - 1));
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
    ASSERT_EQ(reply, px3700sim::FrameReply(7, 'H', {"8", "2", "4711"}));
    EXPECT_EQ(host.Exchange(7, "R, 5, 3,Welcome"), px3700sim::FrameReply(7, 'X', {}));
    EXPECT_EQ(host.Exchange(7, "P,1"), px3700sim::FrameReply(7, 'X', {}));

    // The second card read comes before the transit; it is refused.
    reply = host.Exchange(7, "I");
    ASSERT_EQ(reply[5], 'H');
    EXPECT_EQ(Field(reply, 4), "99");
    EXPECT_EQ(host.Exchange(7, "C, 0,"), px3700sim::FrameReply(7, 'X', {}));

    // Only the admitted card went through the passage.
    reply = host.Exchange(7, "I");
    EXPECT_EQ(reply,
              px3700sim::FrameReply(7, 'T', {"8", "2", "4711", "1", "241225", "090530", "5"}));
    // Until acknowledged it stays.
    EXPECT_EQ(host.Exchange(7, "I"), reply);
    EXPECT_EQ(host.Exchange(7, "U"), px3700sim::FrameReply(7, 'X', {}));
    EXPECT_EQ(host.Exchange(7, "I"), px3700sim::FrameReply(7, 'R', {}));

    const auto verdicts = line.With([](px3700sim::Line& l) { return l.At(7).verdicts; });
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_TRUE(verdicts[0].admitted);
    EXPECT_EQ(verdicts[0].message, "Welcome");
    EXPECT_FALSE(verdicts[1].admitted);
}

TEST(SimulatedLineHelper, StateChangedByTheTestIsWhatTheHostSees) {
    SimulatedLine line(R"({"terminals": [{"number": 1}, {"number": 2}]})");
    PtyClient host(line.Path());
    EXPECT_EQ(host.Exchange(2, "I"), px3700sim::FrameReply(2, 'R', {}));
    line.With([](px3700sim::Line& l) { l.At(2).alarm = true; });
    EXPECT_EQ(host.Exchange(2, "I"), px3700sim::FrameReply(2, 'A', {}));
    EXPECT_EQ(host.Exchange(1, "I"), px3700sim::FrameReply(1, 'R', {}));
    EXPECT_EQ(line.Received(),
              (std::vector<std::string>{"L002:I,0397", "L002:I,0397", "L001:I,0396"}));
}

TEST(SimulatedLineHelper, TheWorkedFrameIsAnsweredByteForByte) {
    SimulatedLine line(R"({"terminals": [{"number": 1}]})");
    PtyClient host(line.Path());
    host.Send("L001:I,0396\r");
    EXPECT_EQ(host.ReadReply(), "L001:R,0405\r");
}

} // namespace
