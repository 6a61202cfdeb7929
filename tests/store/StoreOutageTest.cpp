// A line's store going away and coming back, on the virtual clock: the store
// is tried again only after a back-off that doubles up to its most, the
// outage is reported once at its start and once at its end, and card reads
// are decided from the allow list read last until it is too old.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Engines.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using service::StoreDecider;
using service::StoreOutage;
using service::StoreSink;
using std::chrono::milliseconds;

constexpr char kHost[] = "gate-host";
constexpr char kLine[] = "door-a";
constexpr char kRefusal[] = "No pasa";

// The store as the line sees it, counting the calls that reach it.
class CountingStore final : public Store {
public:
    explicit CountingStore(Store& inner) : inner_(inner) {}
    int calls = 0;

    using Store::Decisions;
    using Store::Transits;

    const char* Engine() const noexcept override { return inner_.Engine(); }
    int SchemaVersion() override { return ++calls, inner_.SchemaVersion(); }
    void Append(TransitRow& row) override { ++calls, inner_.Append(row); }
    std::optional<TransitRow> LastTransit(const std::string& h, const std::string& l,
                                          int t) override {
        return ++calls, inner_.LastTransit(h, l, t);
    }
    void Transits(const RowWindow& window,
                  const std::function<void(const TransitRow&)>& each) override {
        ++calls, inner_.Transits(window, each);
    }
    void PutCards(const std::vector<AllowedCard>& cards, bool replaceAll) override {
        ++calls, inner_.PutCards(cards, replaceAll);
    }
    bool RemoveCard(std::int64_t code) override { return ++calls, inner_.RemoveCard(code); }
    std::optional<AllowedCard> FindCard(std::int64_t code) override {
        return ++calls, inner_.FindCard(code);
    }
    std::vector<AllowedCard> Cards() override { return ++calls, inner_.Cards(); }
    void RecordDecision(const DecisionRow& row) override { ++calls, inner_.RecordDecision(row); }
    void Decisions(const RowWindow& window,
                   const std::function<void(const DecisionRow&)>& each) override {
        ++calls, inner_.Decisions(window, each);
    }
    void RecordState(const StateRow& row) override { ++calls, inner_.RecordState(row); }
    std::vector<StateRow> States() override { return ++calls, inner_.States(); }
    std::vector<TerminalSummary> Summaries(Time since) override {
        return ++calls, inner_.Summaries(since);
    }

private:
    Store& inner_;
};

// What the outage reported, in order.
struct Heard final : service::StoreReports {
    std::vector<std::string> said;
    void StoreDown(const std::string& why, milliseconds retryIn) noexcept override {
        said.push_back("down, again in " + std::to_string(retryIn.count()));
        EXPECT_FALSE(why.empty());
    }
    void KeptDecisionsDropped(std::int64_t dropped) noexcept override {
        said.push_back("dropped " + std::to_string(dropped));
    }
    void StoreBack(milliseconds downFor, std::int64_t left, std::int64_t kept) noexcept override {
        said.push_back("back after " + std::to_string(downFor.count()) + ", " +
                       std::to_string(left) + " left, " + std::to_string(kept) + " kept");
    }
};

host::Transit TransitOf(int terminal, const char* card) {
    host::Transit t;
    t.terminal = terminal;
    const char* fields[] = {"8", "1", card, "1", "201226", "101500", "5"};
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        t.fields[i] = fields[i];
    t.received = std::chrono::system_clock::now();
    return t;
}

class StoreOutageTest : public testing::EngineSuite {
protected:
    px3700::testing::VirtualClock clock_;
    px3700::testing::ScopedClock installed_{clock_};
    Heard heard_;
};

TEST_P(StoreOutageTest, AFailingStoreIsTriedAgainOnlyAfterItsBackoffDoublingToTheMost) {
    auto opened = engine_->Open();
    CountingStore store(*opened);
    StoreOutage outage({1000ms, 4000ms}, &heard_);
    StoreSink sink(store, kHost, kLine, nullptr, &outage);
    const host::Transit waiting = TransitOf(1, "4711");

    engine_->Break();
    struct Step {
        std::uint64_t atMs;
        bool tried;
    };
    // Tried at 0, then after 1000, 2000, 4000 and 4000 (the most) again.
    const Step steps[] = {{0, true},     {999, false}, {1000, true},  {2999, false}, {3000, true},
                          {6999, false}, {7000, true}, {7001, false}, {10999, false}};
    for (const Step& s : steps) {
        clock_.Advance(s.atMs - clock_.NowMs());
        const int before = store.calls;
        const auto stored = sink.Append(waiting);
        ASSERT_FALSE(stored.ok()) << s.atMs;
        EXPECT_EQ(stored.code(), host::Errc::store_failed) << s.atMs;
        EXPECT_FALSE(stored.error().detail().empty()) << s.atMs;
        EXPECT_EQ(store.calls > before, s.tried) << s.atMs;
    }
    EXPECT_EQ(heard_.said, (std::vector<std::string>{"down, again in 1000"}));

    engine_->Repair();
    clock_.Advance(11000 - clock_.NowMs());
    EXPECT_TRUE(sink.Append(waiting).ok());
    EXPECT_TRUE(sink.Append(TransitOf(2, "815")).ok());
    EXPECT_EQ(heard_.said, (std::vector<std::string>{"down, again in 1000",
                                                     "back after 11000, 1 left, 0 kept"}));
    std::vector<std::string> cards;
    opened->Transits(Time{}, std::nullopt,
                     [&](const TransitRow& r) { cards.push_back(r.fields[2]); });
    EXPECT_EQ(cards, (std::vector<std::string>{"4711", "815"}));
}

// A full SQLite disk still reads the list but takes no decision: the outage
// goes on (said once), the cards are still decided.
TEST_P(StoreOutageTest, AStoreThatAnswersOnlyHalfStaysDownAndIsSaidOnce) {
    auto store = engine_->Open();
    AllowedCard card;
    card.code = 4711;
    store->PutCards({card}, false);
    StoreOutage outage({1000ms, 1000ms}, &heard_);
    StoreSink sink(*store, kHost, kLine, nullptr, &outage);
    StoreDecider decider(*store, kHost, kLine, kRefusal, &outage);
    decider.KeepFresh();
    engine_->Break();
    ASSERT_FALSE(sink.Append(TransitOf(1, "4711")).ok());
    for (int retry = 1; retry <= 3; ++retry) {
        clock_.Advance(1000);
        host::CardRequest request{1, 8, 1, 4711, std::chrono::system_clock::now()};
        EXPECT_TRUE(decider.Decide(request).admit) << retry;
    }
    EXPECT_EQ(heard_.said, (std::vector<std::string>{"down, again in 1000"}));
    engine_->Repair();
    clock_.Advance(1000);
    host::CardRequest request{1, 8, 1, 4711, std::chrono::system_clock::now()};
    EXPECT_TRUE(decider.Decide(request).admit);
    // Read from the store (SQLite's full disk) or from the kept list (the
    // server stopped), none of the three was recorded then: all are kept.
    EXPECT_EQ(heard_.said,
              (std::vector<std::string>{"down, again in 1000", "back after 4000, 1 left, 3 kept"}));
}

// Card reads at two terminals of the line while the store is down: each is
// recorded once the store answers, with the time it was decided, before the
// first decision taken with the store back; past the bound of decisions kept,
// the oldest are dropped and counted.
TEST_P(StoreOutageTest, DecisionsTakenWithoutTheStoreAreRecordedWithTheirOwnTimesBeforeNewOnes) {
    struct Case {
        const char* name;
        std::size_t most;
        std::vector<std::int64_t> cards; // as recorded, in order
        const char* dropped;
    };
    const Case cases[] = {
        {"room for all", service::KeptDecisions::kMostKept, {4711, 815, 4711, 999}, ""},
        {"room for two", 2, {815, 4711, 999}, "dropped 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        auto store = engine_->Open();
        AllowedCard card;
        card.code = 4711;
        store->PutCards({card}, true);
        service::OutageKeep kept(c.most);
        StoreOutage outage({1000ms, 1000ms}, &heard);
        StoreSink sink(*store, kHost, kLine, nullptr, &outage);
        StoreDecider decider(*store, kHost, kLine, kRefusal, &outage, 24h, &kept);
        decider.KeepFresh();
        const Time start = std::chrono::system_clock::now();
        std::vector<DecisionRow> before;
        store->Decisions(Time{}, std::nullopt, [&](const DecisionRow& r) { before.push_back(r); });

        engine_->Break();
        ASSERT_FALSE(sink.Append(TransitOf(1, "4711")).ok());
        struct Read {
            int terminal;
            std::int64_t card;
            bool admitted;
        };
        const Read reads[] = {{1, 4711, true}, {2, 815, false}, {2, 4711, true}};
        int second = 0;
        for (const Read& r : reads) {
            clock_.Advance(400);
            host::CardRequest request{r.terminal, 8, 1, r.card,
                                      start + std::chrono::seconds(++second)};
            EXPECT_EQ(decider.Decide(request).admit, r.admitted) << r.card;
        }
        engine_->Repair();
        clock_.Advance(1000);
        host::CardRequest now{1, 8, 1, 999, start + std::chrono::seconds(++second)};
        EXPECT_FALSE(decider.Decide(now).admit);
        // A slice of recording may leave some on a slow machine: the rounds
        // after it take the rest, at least one each.
        for (std::size_t round = 0; round < c.cards.size(); ++round)
            decider.KeepFresh();

        std::vector<DecisionRow> rows;
        store->Decisions(Time{}, std::nullopt, [&](const DecisionRow& r) { rows.push_back(r); });
        ASSERT_EQ(rows.size(), before.size() + c.cards.size());
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(before.size()));
        const int firstSecond = second - static_cast<int>(c.cards.size()) + 1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].card, c.cards[i]) << i;
            EXPECT_EQ(rows[i].host, kHost);
            EXPECT_EQ(rows[i].line, kLine);
            EXPECT_EQ(rows[i].decided,
                      Time(start + std::chrono::seconds(firstSecond + static_cast<int>(i))))
                << i;
            EXPECT_EQ(rows[i].terminal, c.cards[i] == 815 || (c.cards[i] == 4711 && i > 0) ? 2 : 1)
                << i;
            EXPECT_EQ(rows[i].outcome, c.cards[i] == 4711 ? Outcome::admitted : Outcome::not_listed)
                << i;
        }
        std::vector<std::string> said = {"down, again in 1000"};
        if (*c.dropped)
            said.push_back(c.dropped);
        said.push_back("back after 2200, 1 left, 3 kept");
        EXPECT_EQ(heard.said, said);
    }
}

// States while the store is down: not tried before the retry is due, however
// often terminals fall and come back; the latest of each, with its own time,
// recorded once the store answers.
TEST_P(StoreOutageTest, StatesFollowTheStoresBackoffAndTheLatestOfEachIsRecordedOnItsReturn) {
    auto opened = engine_->Open();
    CountingStore store(*opened);
    StoreOutage outage({1000ms, 4000ms}, &heard_);
    StoreSink sink(store, kHost, kLine, nullptr, &outage);
    int notRecorded = 0;
    service::StateRecorder states(
        store, kHost, kLine, {1, 2}, [&](int, const std::string&) { ++notRecorded; },
        [] { return Time(milliseconds(host::Line::NowMs())); }, &outage);
    states.LineOpen();

    engine_->Break();
    ASSERT_FALSE(sink.Append(TransitOf(1, "4711")).ok()); // down, again at 1000
    struct Step {
        std::uint64_t atMs;
        std::function<void()> change;
        bool tried;
    };
    const Step steps[] = {
        {100, [&] { states.TerminalDown(1, "no answer"); }, false},
        {200, [&] { states.TerminalDown(2, "no answer"); }, false},
        {300, [&] { states.TerminalUp(1); }, false},
        {400, [&] { states.TerminalDown(1, "line noise"); }, false},
        {1000, [&] { states.TerminalUp(2); }, true}, // fails: again at 3000
        {1500, [&] { states.TerminalDown(2, "checksum"); }, false},
        {2999, [&] { states.LineLost("gone"); }, false},
    };
    for (const Step& s : steps) {
        clock_.Advance(s.atMs - clock_.NowMs());
        const int before = store.calls;
        s.change();
        EXPECT_EQ(store.calls > before, s.tried) << s.atMs;
    }
    engine_->Repair();
    clock_.Advance(3000 - clock_.NowMs());
    states.LineBack();

    EXPECT_EQ(notRecorded, 0) << "said once, by the outage";
    EXPECT_EQ(heard_.said,
              (std::vector<std::string>{"down, again in 1000", "back after 3000, 1 left, 0 kept"}));
    std::map<int, StateRow> by;
    for (const StateRow& r : opened->States())
        by[r.terminal] = r;
    struct Want {
        int terminal;
        bool up;
        std::int64_t sinceMs;
        const char* detail;
    };
    const Want wants[] = {
        {kLineItself, true, 3000, ""}, {1, false, 400, "line noise"}, {2, false, 1500, "checksum"}};
    for (const Want& w : wants) {
        ASSERT_EQ(by.count(w.terminal), 1u) << w.terminal;
        const StateRow& r = by[w.terminal];
        EXPECT_EQ(r.up, w.up) << w.terminal;
        EXPECT_EQ(r.since, Time(milliseconds(w.sinceMs))) << w.terminal;
        EXPECT_EQ(r.detail, w.detail) << w.terminal;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreOutageTest, testing::AllEngines(), testing::EngineName);

// A PostgreSQL server stopped: the list cannot be read at all (a full SQLite
// disk still reads it).
class KeptAllowListTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        engine_ = testing::MakeEngine("postgresql", "KeptAllowList", why);
        if (!engine_)
            GTEST_SKIP() << why;
    }
    std::unique_ptr<testing::Engine> engine_;
    px3700::testing::VirtualClock clock_;
    px3700::testing::ScopedClock installed_{clock_};
    Heard heard_;
};

TEST_F(KeptAllowListTest, DecidesWithItsWindowsWhileTheStoreIsDownThenRefusesEveryCard) {
    auto store = engine_->Open();
    const Time now = std::chrono::system_clock::now();
    AllowedCard open{4711, 5, 3, "Hola", std::nullopt, std::nullopt, ""};
    AllowedCard expired{815, 0, 0, "", std::nullopt, now - 1h, ""};
    AllowedCard later{999, 0, 0, "", now + 1h, std::nullopt, ""};
    store->PutCards({open, expired, later}, false);

    StoreOutage outage({1000ms, 30000ms}, &heard_);
    StoreSink sink(*store, kHost, kLine, nullptr, &outage);
    StoreDecider decider(*store, kHost, kLine, kRefusal, &outage, 24h);
    decider.KeepFresh(); // the list read while the store answers
    engine_->Break();
    ASSERT_FALSE(sink.Append(TransitOf(1, "4711")).ok()); // the outage begins

    struct Step {
        const char* name;
        std::uint64_t atMs;
        std::int64_t card;
        bool admitted;
        Outcome outcome;
        bool fromKept;
    };
    constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
    const Step steps[] = {
        {"listed", 0, 4711, true, Outcome::admitted, true},
        {"expired", 0, 815, false, Outcome::expired, true},
        {"not yet valid", 0, 999, false, Outcome::not_yet_valid, true},
        {"not listed", 0, 123, false, Outcome::not_listed, true},
        {"retry due, fails: still kept", kDay - 1, 4711, true, Outcome::admitted, true},
        {"kept a day: closed", kDay, 4711, false, Outcome::store_failed, false},
    };
    for (const Step& s : steps) {
        clock_.Advance(s.atMs - clock_.NowMs());
        host::CardRequest request{1, 8, 1, s.card, std::chrono::system_clock::now()};
        const host::Verdict v = decider.Decide(request);
        EXPECT_EQ(v.admit, s.admitted) << s.name;
        EXPECT_EQ(std::string(v.reason.view()), ToText(s.outcome)) << s.name;
        EXPECT_TRUE(v.problem.ok()) << s.name << ": said once, by the outage";
        EXPECT_EQ(decider.FromKeptList(), s.fromKept) << s.name;
        EXPECT_EQ(std::string(v.message.view()), s.admitted ? "Hola" : kRefusal) << s.name;
        if (s.admitted) {
            EXPECT_EQ(v.TPR, 5) << s.name;
            EXPECT_EQ(v.PNR, 3) << s.name;
        }
    }

    engine_->Repair();
    clock_.Advance(30000);
    host::CardRequest request{1, 8, 1, 4711, std::chrono::system_clock::now()};
    EXPECT_TRUE(decider.Decide(request).admit);
    EXPECT_FALSE(decider.FromKeptList());
    ASSERT_EQ(heard_.said.size(), 2u);
    EXPECT_EQ(heard_.said[0], "down, again in 1000");
    // Every card read of the outage was kept, the one refused for want of a
    // list too, and is in the store now with the one decided after it.
    EXPECT_EQ(heard_.said[1], "back after " + std::to_string(kDay + 30000) + ", 1 left, 6 kept");
    // One slice of recording may not take them all on a slow machine; the
    // rest goes after the rounds that follow, at least one each.
    for (int round = 0; round < 7; ++round)
        decider.KeepFresh();
    const auto summaries = store->Summaries(Time{});
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].admitted, 3);
    EXPECT_EQ(summaries[0].refused, 4);
}

} // namespace
} // namespace px3700::store
