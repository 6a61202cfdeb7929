// The host engine on the real Win32 serial API, run under wine against the
// simulator on the Linux side of a pseudo-terminal (mapped to a COM port): its
// "return what has arrived" reads, a poll cycle of its Poller, and a silent
// terminal's time-out of the line's 250 ms rather than the component's minute.
//
//   windows_host_tests.exe --port=COM8 [gtest flags]
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "px3700/host/Host.h"
#include "win32/windows.h"

namespace {

using namespace px3700;
using host::Errc;

std::string port = "COM8"; // --port=

// Wall time on the real API (GetTickCount's 16 ms tick is too coarse).
double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

host::Line Open() {
    auto line = host::Line::Open(port);
    EXPECT_TRUE(line.ok()) << (line.ok() ? "" : line.error().what());
    if (!line.ok())
        std::abort();
    return std::move(line).value();
}

class Transits final : public host::TransitStore {
public:
    host::Status Append(const host::Transit& t) noexcept override {
        cards.emplace_back(t.fields[2].view());
        return {};
    }
    std::vector<std::string> cards;
};

class Admit final : public host::Decider {
public:
    host::Verdict Decide(const host::CardRequest& r) noexcept override {
        asked.push_back(r.CDA);
        host::Verdict v;
        v.admit = true;
        v.TPR = 5;
        v.PNR = 3;
        v.message = "Bienvenido";
        return v;
    }
    std::vector<long long> asked;
};

class Passages final : public host::PollerEvents {
public:
    void PassageOpened(int, int direction, const host::Status& s) override {
        if (s.ok())
            directions.push_back(direction);
    }
    std::vector<int> directions;
};

// The door's terminal 1 has a card read waiting (FGA 9: direction 1); its passage
// logs a transit, which is stored and acknowledged.
TEST(WindowsHost, APollerCycleDecidesTheCardOpensThePassageAndStoresItsTransit) {
    host::Line line = Open();
    EXPECT_EQ(line.ReplyTimeout().count(), 250);
    Transits store;
    Admit decider;
    Passages events;
    host::Poller poller(line, {1}, store, decider, {}, &events);
    const double start = NowMs();
    while (store.cards.empty() && NowMs() - start < 20000)
        ASSERT_TRUE(poller.Round().ok());
    EXPECT_EQ(decider.asked, std::vector<long long>{1234});
    EXPECT_EQ(events.directions, std::vector<int>{1});
    EXPECT_EQ(store.cards, std::vector<std::string>{"1234"});
    auto idle = host::Poll(line, 1);
    ASSERT_TRUE(idle.ok()) << idle.error().what();
    EXPECT_EQ(idle->code(), 'R') << "the transit was acknowledged";
}

TEST(WindowsHost, ASilentTerminalTimesOutAfterTheLinesTimeout) {
    host::Line line = Open();
    const double start = NowMs();
    auto reply = host::Poll(line, 2); // no terminal 2 on the line
    const double took = NowMs() - start;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.code(), Errc::timeout);
    // Not a timing assertion of the engine: this tells the read mode was honoured
    // (a read that waited for all the bytes asked would take far longer).
    EXPECT_LT(took, 5000.0) << "the line's 250 ms, with room for a loaded machine";
    auto sound = host::Poll(line, 1);
    ASSERT_TRUE(sound.ok()) << sound.error().what();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--port=", 7) == 0)
            port = argv[i] + 7;
    return RUN_ALL_TESTS();
}
