// The host engine built for Windows, on the real Win32 serial API under wine,
// against the simulator on the Linux side of a pseudo-terminal mapped to a COM
// port: its "return what has arrived" reads and its line-made time-out on the
// real API, its errors, and a poller's rounds over a whole card-and-transit cycle.
//
//   windows_host_tests.exe --port=COM8 [gtest flags]
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Framed.h"
#include "WineLine.h"
#include "px3700/host/Host.h"
#include "win32/ErrorText.h"
#include "win32/windows.h"

namespace {

using px3700::testing::kEarlyMarginMs;
using px3700::testing::kLateMarginMs;
using px3700::testing::NowMs;
using px3700::testing::TestPort;

using namespace px3700;
using px3700::testing::Framed;

// Rounds enough for the door's whole cycle (the card, the passage a second after
// its verdict, the transit), paced so that they span five seconds at most.
constexpr int kMaxRounds = 50;
constexpr std::chrono::milliseconds kRoundInterval{100};

host::Line Open(const host::LineOptions& options = {}) {
    auto line = host::Line::Open(TestPort(), options);
    if (!line.ok()) {
        ADD_FAILURE() << TestPort() << ": " << line.error().what() << ": "
                      << win32::ErrorText(static_cast<DWORD>(line.error().reason));
        std::abort();
    }
    return std::move(line).value();
}

TEST(WindowsHostLine, AnExchangeReadsTheReplyAsItArrives) {
    host::Line line = Open();
    const double before = NowMs();
    auto reply = line.Exchange(1, "F?"); // the band characters: a long reply
    const double took = NowMs() - before;
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    EXPECT_EQ(reply->code(), 'X');
    EXPECT_EQ(reply->field(9), "0"); // the eighth band character: the whole reply came
    // The reply comes in well under the reply time-out; nothing waits it out.
    EXPECT_LT(took, static_cast<double>(line.ReplyTimeout().count()));
    std::printf("exchange of F? on %s: %.1f ms\n", TestPort().c_str(), took);
}

TEST(WindowsHostLine, ASilentTerminalEndsInTheLinesTimeoutNotAMinute) {
    host::Line line = Open();
    const double before = NowMs();
    auto reply = host::Poll(line, 2); // no terminal 2 on the line
    const double waited = NowMs() - before;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, host::Errc::timeout) << reply.error().what();
    const double timeout = static_cast<double>(line.ReplyTimeout().count());
    EXPECT_EQ(timeout, 250.0) << "derived from 9600 baud";
    EXPECT_GE(waited, timeout - kEarlyMarginMs);
    EXPECT_LE(waited, timeout + kLateMarginMs);
    std::printf("silent terminal: timed out after %.1f ms (time-out %.0f)\n", waited, timeout);

    auto next = host::Poll(line, 1);
    EXPECT_TRUE(next.ok()) << "the line is sound after a time-out";
}

TEST(WindowsHostLine, APortThatDoesNotExistIsNamedWithTheSystemsReason) {
    auto line = host::Line::Open("COM250");
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().code, host::Errc::open_failed);
    EXPECT_EQ(line.error().reason, static_cast<long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(win32::ErrorText(static_cast<DWORD>(line.error().reason)).find("Unknown"),
              std::string::npos);
}

// Run alone, on a simulator that is killed (with-simulator --kill-on "T002") the
// moment the poll of terminal 2 reaches it: the port vanishes under the exchange,
// as when a USB adapter is pulled. The reply time-out is long, so an exchange
// that missed the loss would wait it out.
TEST(WindowsHostLineLost, AnExchangeEndsAtOnceWhenThePortVanishesUnderIt) {
    host::LineOptions options;
    options.replyTimeout = std::chrono::seconds(20);
    host::Line line = Open(options);
    const double before = NowMs();
    auto reply = host::Poll(line, 2);
    const double took = NowMs() - before;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, host::Errc::line_lost)
        << reply.error().what() << " after " << took << " ms";
    // The kill follows the frame by the watcher's few tens of milliseconds.
    EXPECT_LE(took, kLateMarginMs);
    std::printf("port vanished mid-exchange: %s after %.1f ms (%s)\n", reply.error().what(), took,
                win32::ErrorText(static_cast<DWORD>(reply.error().reason)).c_str());

    // Every exchange after it fails the same way at once, never as a silent terminal.
    const double again = NowMs();
    auto next = host::Poll(line, 1);
    const double tookAgain = NowMs() - again;
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().code, host::Errc::line_lost) << next.error().what();
    EXPECT_LE(tookAgain, kLateMarginMs);
}

// Records what the poller hands over, and admits every card.
struct Door : host::TransitStore, host::Decider, host::PollerEvents {
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override {
        stored.push_back(transit);
        return host::StoredTransit{};
    }
    host::Verdict Decide(const host::CardRequest& request) noexcept override {
        cards.push_back({request.terminal, request.FGA, request.TPA, request.CDA});
        host::Verdict verdict;
        verdict.admit = true;
        verdict.TPR = 5;
        verdict.PNR = 3;
        verdict.message = "Bienvenido";
        return verdict;
    }
    void TransitStored(const host::Transit&, const host::StoredTransit&,
                       const host::Status& ack) noexcept override {
        acknowledged.push_back(ack.ok());
    }
    void PassageOpened(int terminal, int direction, const host::Status& sent) noexcept override {
        passages.push_back({terminal, direction, sent.ok() ? 1 : 0});
    }

    std::vector<host::Transit> stored;
    std::vector<std::vector<long long>> cards;
    std::vector<bool> acknowledged;
    std::vector<std::vector<int>> passages;
};

TEST(WindowsHostPoller, AdmitsTheCardOpensThePassageAndStoresTheTransitBeforeItsAck) {
    host::Line line = Open();
    Door door;
    host::PollerOptions options;
    options.roundInterval = kRoundInterval;
    host::Poller poller(line, {1}, door, door, options, &door);
    std::vector<std::string> frames;
    line.SetTrace([&frames](const host::TraceEvent& event) {
        if (event.direction == host::Direction::to_terminal && !event.fault)
            frames.emplace_back(event.bytes);
    });
    for (int round = 0; round < kMaxRounds && door.stored.empty(); ++round)
        ASSERT_TRUE(poller.Round().ok()) << "round " << round;

    EXPECT_EQ(door.cards, (std::vector<std::vector<long long>>{{1, 9, 2, 1234}}));
    EXPECT_EQ(door.passages, (std::vector<std::vector<int>>{{1, 1, 1}}));
    ASSERT_EQ(door.stored.size(), 1u);
    std::vector<std::string> fields;
    for (const host::FieldText& f : door.stored[0].fields)
        fields.emplace_back(f.view());
    EXPECT_EQ(fields, (std::vector<std::string>{"9", "2", "1234", "1", "310124", "081530", "5"}));
    EXPECT_EQ(door.acknowledged, std::vector<bool>{true});
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), Framed("L001:U,")) << "the acknowledgement comes last";
    EXPECT_TRUE(poller.IsUp(1));
}

} // namespace
