// The host engine over a pseudo-terminal against the simulator: each fault of the
// line as the engine sees it, the operations on a whole terminal, and two lines
// polled on two threads at once.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SimulatedLine.h"
#include "px3700/host/Host.h"

namespace {

using namespace px3700;
using host::Errc;
using px3700::testing::SimulatedLine;

host::Line Open(SimulatedLine& sim) {
    auto line = host::Line::Open(sim.Path());
    EXPECT_TRUE(line.ok()) << (line.ok() ? "" : line.error().what()) << " "
                           << (line.ok() ? 0 : line.error().reason);
    if (!line.ok())
        std::abort();
    return std::move(line).value();
}

// One fault of the terminal, spoiling one reply; the exchange after it is sound.
struct FaultCase {
    const char* name;
    const char* fault; // the terminal's "fault" in the scenario
    bool ok;
    Errc code;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LineFaults : public ::testing::TestWithParam<FaultCase> {};

// The faults on a line whose simulator sends at 9600 baud, a byte every 1.04 ms,
// where the engine reads the bytes that a reply's least length still needs
// together rather than one by one: the same outcomes.
class PacedLineFaults : public ::testing::TestWithParam<FaultCase> {};

void ExpectFaultOutcome(const FaultCase& c, const std::string& baud) {
    SimulatedLine sim(std::string(R"({)") + baud + R"("terminals": [{"number": 1, "fault": )" +
                      c.fault + "}]}");
    host::Line line = Open(sim);
    auto reply = host::Poll(line, 1);
    ASSERT_EQ(reply.ok(), c.ok) << (reply.ok() ? "" : reply.error().what());
    if (!c.ok) {
        EXPECT_EQ(reply.code(), c.code) << reply.error().what();
    } else {
        EXPECT_EQ(reply->code(), 'R');
    }
    auto next = host::Poll(line, 1);
    ASSERT_TRUE(next.ok()) << next.error().what();
    EXPECT_EQ(next->code(), 'R');
}

TEST_P(LineFaults, AreToldApartAndTheNextExchangeIsSound) {
    ExpectFaultOutcome(GetParam(), "");
}

TEST_P(PacedLineFaults, AreToldApartAndTheNextExchangeIsSound) {
    ExpectFaultOutcome(GetParam(), R"("baud": 9600, )");
}

const FaultCase kLineFaults[] = {
    FaultCase{"sound", R"({"kind": "silence", "after": 5})", true, Errc::timeout},
    FaultCase{"silence", R"({"kind": "silence", "remaining": 1})", false, Errc::timeout},
    FaultCase{"cut_short", R"({"kind": "cut-short", "remaining": 1})", false, Errc::malformed},
    FaultCase{"no_cr", R"({"kind": "no-cr", "remaining": 1})", false, Errc::timeout},
    FaultCase{"too_long", R"({"kind": "too-long", "remaining": 1})", false, Errc::malformed},
    FaultCase{"bad_checksum", R"({"kind": "bad-checksum", "remaining": 1})", false,
              Errc::malformed},
    FaultCase{"noise", R"({"kind": "noise", "remaining": 1})", true, Errc::timeout},
    FaultCase{"noise_of_a_head_begun", R"({"kind": "noise", "noise": "L00", "remaining": 1})", true,
              Errc::timeout},
    FaultCase{"wrong_head", R"({"kind": "wrong-head", "remaining": 1})", false, Errc::timeout},
    FaultCase{"split_in_pieces", R"({"kind": "split", "pieces": 3, "pauseMs": 50,
                  "remaining": 1})",
              true, Errc::timeout},
    FaultCase{"late", R"({"kind": "late", "delayMs": 400, "remaining": 1})", false, Errc::timeout}};

const auto kFaultName = [](const ::testing::TestParamInfo<FaultCase>& p) {
    return std::string(p.param.name);
};
INSTANTIATE_TEST_SUITE_P(Simulator, LineFaults, ::testing::ValuesIn(kLineFaults), kFaultName);
INSTANTIATE_TEST_SUITE_P(Simulator, PacedLineFaults, ::testing::ValuesIn(kLineFaults), kFaultName);

TEST(SimulatedTerminal, OperationsGiveValues) {
    SimulatedLine sim(R"({"terminals": [{"number": 7,
        "cards": [{"FLG": 9, "TYP": 1, "CDA": 4711, "PIN": 1234}],
        "prefixes": {"2": 49},
        "personalMessages": [{"TPM": 1, "CDM": 4711, "MSU": 7}],
        "systemMessages": ["Puerta abierta"]}]})");
    host::Line line = Open(sim);
    ASSERT_TRUE(host::FirstCard(line, 7).ok());
    auto card = host::ReadCard(line, 7);
    ASSERT_TRUE(card.ok()) << card.error().what();
    ASSERT_TRUE(card->has_value());
    EXPECT_EQ((*card)->CDA, 4711);
    EXPECT_EQ((*card)->PIN, 1234);
    ASSERT_TRUE(host::NextCard(line, 7).ok());
    auto none = host::ReadCard(line, 7);
    ASSERT_TRUE(none.ok()) << none.error().what();
    EXPECT_FALSE(none->has_value());

    const wire::Card added{9, 1, 815, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto count = host::AddCard(line, 7, added);
    ASSERT_TRUE(count.ok()) << count.error().what() << " " << count.error().detail();
    EXPECT_EQ(sim.With([](px3700::sim::Line& l) { return l.At(7).cards.size(); }), 2u);

    auto prefix = host::ReadPrefix(line, 7, 2);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(prefix.value(), 49);
    ASSERT_TRUE(host::StartMessages(line, 7).ok());
    auto message = host::ReadMessage(line, 7);
    ASSERT_TRUE(message.ok());
    ASSERT_TRUE(message->has_value());
    EXPECT_EQ((*message)->MSU, 7);
    auto system = host::ReadSystemMessage(line, 7, 1);
    ASSERT_TRUE(system.ok());
    EXPECT_NE(system->view().find("Puerta abierta"), std::string_view::npos);
    const host::Status nothing = host::Acknowledge(line, 7);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.code(), Errc::refused) << "no transit to acknowledge";
    EXPECT_EQ(nothing.error().reason, 9);
    auto unknown = host::Poll(line, 8);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.code(), Errc::timeout) << "no terminal 8 on this line";
}

class Store final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        std::lock_guard<std::mutex> lock(mutex);
        cards.emplace_back(t.fields[2].view());
        return host::StoredTransit{};
    }
    std::mutex mutex;
    std::vector<std::string> cards;
};

class Admit final : public host::Decider {
public:
    host::Verdict Decide(const host::CardRequest&) noexcept override {
        host::Verdict v;
        v.admit = true;
        v.TPR = 5;
        v.PNR = 3;
        v.message = "Hola";
        return v;
    }
};

// Two lines, two threads, two simulators: each poller stores its own terminals'
// transits, opens its own passage, and sees nothing of the other line.
TEST(TwoLines, RunOnTwoThreadsAndShareNothing) {
    const char* scenarios[2] = {
        R"({"terminals": [{"number": 1, "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 1111}],
            "transits": [{"FGT": "8", "TPT": "1", "CDT": "1001", "O": "1", "DTT": "010124",
                          "CTT": "080000", "ETT": "0"}]}]})",
        R"({"terminals": [{"number": 2, "cardReads": [{"FGA": 0, "TPA": 1, "CDA": 2222}],
            "transits": [{"FGT": "8", "TPT": "1", "CDT": "2001", "O": "1", "DTT": "010124",
                          "CTT": "080000", "ETT": "0"}]}]})"};
    SimulatedLine a(scenarios[0]);
    SimulatedLine b(scenarios[1]);
    SimulatedLine* sims[2] = {&a, &b};
    Store stores[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            host::Line line = Open(*sims[i]);
            Admit decider;
            host::Poller poller(line, {i + 1}, stores[i], decider);
            // The card's passage comes a second after its verdict and logs a transit.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end) {
                poller.Round();
                std::lock_guard<std::mutex> lock(stores[i].mutex);
                if (stores[i].cards.size() == 2)
                    break;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(stores[0].cards, (std::vector<std::string>{"1001", "1111"}));
    EXPECT_EQ(stores[1].cards, (std::vector<std::string>{"2001", "2222"}));
    EXPECT_EQ(a.With([](px3700::sim::Line& l) { return l.At(1).transits.size(); }), 0u)
        << "every stored transit was acknowledged";
    EXPECT_EQ(b.With([](px3700::sim::Line& l) { return l.At(2).transits.size(); }), 0u);
    const auto heard = [](SimulatedLine& s, const std::string& head) {
        for (const auto& f : s.Received())
            if (f.rfind(head, 0) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(heard(a, "L001:"));
    EXPECT_TRUE(heard(b, "L002:"));
}

} // namespace

namespace {

class LineEvents final : public host::PollerEvents {
public:
    void LineLost(const host::Error& e, std::chrono::milliseconds) noexcept override {
        lost.push_back(e.reason);
    }
    void LineBack() noexcept override { ++back; }
    std::vector<long> lost;
    int back = 0;
};

// The other end of the line goes away (the simulator closes its pseudo-terminal,
// as a pulled adapter does): the poller reports the line lost and closes it, with
// its terminals down. (Whether reopening fails is not asserted: another program
// may get the same pseudo-terminal number at once.)
TEST(LineHangUp, IsReportedAsALostLine) {
    auto sim = std::make_unique<SimulatedLine>(R"({"terminals": [{"number": 1}]})");
    host::Line line = Open(*sim);
    Store store;
    Admit decider;
    LineEvents events;
    host::PollerOptions options;
    options.reopenFirst = std::chrono::milliseconds(20);
    host::Poller poller(line, {1}, store, decider, options, &events);
    ASSERT_TRUE(poller.Round().ok());
    sim.reset();
    host::Status status;
    for (int round = 0; round < 3 && status.ok(); ++round)
        status = poller.Round();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), Errc::line_lost);
    ASSERT_EQ(events.lost.size(), 1u);
    EXPECT_EQ(events.lost[0], 1167) << "ERROR_DEVICE_NOT_CONNECTED";
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(poller.IsUp(1));
}

// A wait on a real line is one system call that ends at the deadline or at a
// cancel (from another thread, or from a signal handler through the token): the
// waiting thread wakes once or twice, not every few milliseconds. Terminal 7 is
// not on the line, so nothing answers it.
host::CancelToken* handlerToken = nullptr;
extern "C" void CancelFromHandler(int) {
    handlerToken->Cancel();
}

struct WakeCase {
    const char* name;
    bool exchange;                     // an exchange with terminal 7; else Line::Wait
    std::chrono::milliseconds timeout; // the reply time-out or the wait
    std::function<void(host::Line&, host::CancelToken&)> cancel; // started before the wait
    Errc code; // for an exchange; a wait ends cancelled unless timeout
};

void PrintTo(const WakeCase& c, std::ostream* os) {
    *os << c.name;
}

void Later(std::function<void()> what) {
    std::thread([what] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        what();
    }).detach();
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

class LineWakeUps : public ::testing::TestWithParam<WakeCase> {};

TEST_P(LineWakeUps, AWaitWakesItsThreadOnce) {
    const WakeCase& c = GetParam();
    SimulatedLine sim(R"({"terminals": [{"number": 1}]})");
    static host::CancelToken token;
    token.Reset();
    host::LineOptions options;
    options.cancel = &token;
    options.replyTimeout = c.timeout;
    auto opened = host::Line::Open(sim.Path(), options);
    ASSERT_TRUE(opened.ok()) << opened.error().what();
    host::Line line = std::move(opened).value();
    c.cancel(line, token);
    const long before = VoluntarySwitches();
    if (c.exchange) {
        auto reply = line.Exchange(7, "I");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.code(), c.code);
    } else {
        EXPECT_FALSE(line.Wait(c.timeout)) << "the wait ends cancelled";
    }
    EXPECT_LE(VoluntarySwitches() - before, 3) << "woken in slices";
}

INSTANTIATE_TEST_SUITE_P(
    Pty, LineWakeUps,
    ::testing::Values(
        WakeCase{"silence_until_the_reply_timeout", true, std::chrono::milliseconds(300),
                 [](host::Line&, host::CancelToken&) {}, Errc::timeout},
        WakeCase{"exchange_cancelled_by_another_thread", true, std::chrono::milliseconds(60000),
                 [](host::Line& line, host::CancelToken&) { Later([&line] { line.Cancel(); }); },
                 Errc::cancelled},
        WakeCase{"exchange_cancelled_by_a_signal_handler", true, std::chrono::milliseconds(60000),
                 [](host::Line&, host::CancelToken& token) {
                     handlerToken = &token;
                     struct sigaction action {};
                     action.sa_handler = CancelFromHandler;
                     sigaction(SIGUSR2, &action, nullptr);
                     Later([target = pthread_self()] { pthread_kill(target, SIGUSR2); });
                 },
                 Errc::cancelled},
        WakeCase{"pause_cancelled_by_the_token", false, std::chrono::milliseconds(60000),
                 [](host::Line&, host::CancelToken& token) { Later([&token] { token.Cancel(); }); },
                 Errc::cancelled}),
    [](const ::testing::TestParamInfo<WakeCase>& p) { return std::string(p.param.name); });

} // namespace
