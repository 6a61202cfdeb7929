// A line of the service as a site lives it, on a scripted line and the virtual
// clock, its store a real SQLite file: a terminal that stays down for minutes
// keeps the time it fell, in the store and in the log, and the log says the
// fall once, reminds of it seldom, and says the return once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Engines.h"
#include "Framed.h"
#include "px3700/host/Line.h"
#include "px3700/service/LineLog.h"
#include "px3700/service/LineRunner.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr char kHost[] = "gate-host";
constexpr char kLine[] = "front";

// Terminal 1 always answers that it has nothing; terminal 2 is silent until
// told to come back.
class Terminals {
public:
    explicit Terminals(px3700::testing::ScriptedPort& port) {
        port.SetResponder([this](const std::string& frame) {
            const int n = std::stoi(frame.substr(1, 3));
            if (n == 2 && !back)
                return px3700::testing::Silence();
            char head[8];
            std::snprintf(head, sizeof head, "L%03d:", n);
            return px3700::testing::Bytes(px3700::testing::Framed(std::string(head) + "R,"));
        });
    }
    bool back = false;
};

// The log's events of one kind, from the JSON lines written so far.
std::vector<json> Events(std::FILE* file, const std::string& event) {
    std::fflush(file);
    std::rewind(file);
    std::vector<json> found;
    char text[4096];
    while (std::fgets(text, sizeof text, file) != nullptr) {
        const json j = json::parse(text, nullptr, false);
        if (!j.is_discarded() && j.value("event", "") == event)
            found.push_back(j);
    }
    std::fseek(file, 0, SEEK_END);
    return found;
}

const StateRow* StateOf(const std::vector<StateRow>& states, int terminal) {
    for (const StateRow& s : states)
        if (s.line == kLine && s.terminal == terminal)
            return &s;
    return nullptr;
}

class LineLifeTest : public testing::EngineSuite {};

// Terminal 2 stays silent for eleven minutes of the line's clock, asked again
// after a back-off that grows to a minute, then answers again.
TEST_P(LineLifeTest, ATerminalDownForMinutesKeepsTheTimeItFell) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    const auto port = px3700::testing::ScriptedPort::Register("scripted:line-life");
    Terminals terminals(*port);
    auto opened = host::Line::Open("scripted:line-life");
    ASSERT_TRUE(opened.ok());
    host::Line line = std::move(opened).value();

    const std::unique_ptr<Store> store = engine_->Open();
    service::StoreSink sink(*store, kHost, kLine);
    service::StoreDecider decider(*store, kHost, kLine, "No");
    // States are stamped with the line's clock, so that minutes pass at once.
    service::StateRecorder states(*store, kHost, kLine, {1, 2}, {},
                                  [] { return Time(milliseconds(host::Line::NowMs())); });
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_TRUE(file);
    service::Log log(file.get(), service::LogFormat::json);
    service::LineLog events(log, kLine, "scripted:line-life");

    service::RunOptions run;
    run.terminals = {1, 2};
    run.poller.backoffFirst = 1s;
    run.poller.backoffMax = 60s;
    run.poller.roundInterval = 1s;
    const std::uint64_t backAt = 11 * 60 * 1000, endAt = backAt + 2 * 60 * 1000;
    std::vector<Time> sinceWhileDown;
    std::uint64_t nextLook = 60 * 1000;
    service::LineRunner runner(line, sink, decider, run, &events, &states);
    runner.Run([&] {
        const std::uint64_t now = host::Line::NowMs();
        if (now >= nextLook && now < backAt) {
            const std::vector<StateRow> rows = store->States();
            const StateRow* s = StateOf(rows, 2);
            if (s != nullptr && !s->up)
                sinceWhileDown.push_back(s->since);
            nextLook += 60 * 1000;
        }
        terminals.back = now >= backAt;
        return now >= endAt;
    });

    // The store: down since its first silence, at every look over ten minutes.
    ASSERT_GE(sinceWhileDown.size(), 9u);
    for (const Time& since : sinceWhileDown)
        EXPECT_EQ(since, sinceWhileDown.front());
    EXPECT_LT(sinceWhileDown.front(), Time(5s)) << "it fell in the first round";

    // The log: the fall once, a reminder at most every five minutes, the return once.
    std::vector<json> down;
    for (const json& e : Events(file.get(), "terminal_down"))
        if (e["terminal"] == 2)
            down.push_back(e);
    EXPECT_EQ(down.size(), 1u);
    const std::vector<json> still = Events(file.get(), "terminal_still_down");
    ASSERT_EQ(still.size(), 2u) << "at five and at ten minutes";
    EXPECT_GE(still[0]["down_ms"].get<long long>(), 5 * 60 * 1000);
    EXPECT_GE(still[1]["down_ms"].get<long long>() - still[0]["down_ms"].get<long long>(),
              5 * 60 * 1000);
    std::vector<json> up;
    for (const json& e : Events(file.get(), "terminal_up"))
        if (e["terminal"] == 2)
            up.push_back(e);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_GE(up[0]["down_ms"].get<long long>(), static_cast<long long>(backAt) - 5000);
    EXPECT_LE(up[0]["down_ms"].get<long long>(), static_cast<long long>(backAt) + 61 * 1000);

    // Once the run is over, both terminals are stopped, not what they last were.
    const std::vector<StateRow> rows = store->States();
    for (int terminal : {1, 2}) {
        const StateRow* s = StateOf(rows, terminal);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->up);
        EXPECT_EQ(s->detail, service::kStoppedDetail);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, LineLifeTest, testing::AllEngines(), testing::EngineName);

} // namespace
} // namespace px3700::store
