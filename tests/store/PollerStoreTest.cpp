// The host engine's poller on the store, against a simulated terminal over a
// pseudo-terminal, on each engine: a transit is committed before "U", a store
// that fails keeps the transit on the terminal, and the allow list is read at
// every card request.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Engines.h"
#include "SimulatedLine.h"
#include "px3700/host/Poller.h"
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"
#include "px3700/service/TransitStore.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using service::StoreDecider;
using service::StoreSink;

constexpr char kHost[] = "gate-host";
constexpr char kLine[] = "door-a";
constexpr char kRefusal[] = "No pasa";
constexpr char kAck[] = "L001:U,0408";

// Exits the process the moment the store has committed a transit: what a kill
// between the commit and "U" leaves behind.
class DieAfterCommit final : public host::TransitStore {
public:
    explicit DieAfterCommit(host::TransitStore& inner) : inner_(inner) {}
    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        const auto s = inner_.Append(t);
        _exit(s ? 0 : 3);
    }

private:
    host::TransitStore& inner_;
};

// What the poller said of the last card decided and the last store failure.
class Said final : public host::PollerEvents {
public:
    void CardDecided(const host::CardRequest&, const host::Verdict& v,
                     const host::Status&) noexcept override {
        verdict = v;
    }
    void StoreFailed(const host::Transit&, const host::Error& e) noexcept override {
        storeError = e;
    }
    void TransitStored(const host::Transit&, const host::StoredTransit& kept,
                       const host::Status&) noexcept override {
        stored = kept;
    }
    host::StoredTransit stored;
    std::string Outcome() const { return std::string(verdict.reason.view()); }
    host::Verdict verdict;
    host::Error storeError;
};

class PollerStoreTest : public testing::EngineSuite {
protected:
    void SetUp() override {
        EngineSuite::SetUp();
        if (IsSkipped())
            return;
        sim_ =
            std::make_unique<px3700::testing::SimulatedLine>(R"({"terminals": [{"number": 1}]})");
    }

    host::Line OpenLine() {
        auto line = host::Line::Open(sim_->Path());
        if (!line) {
            ADD_FAILURE() << "cannot open " << sim_->Path() << ": " << line.error().what() << " ("
                          << line.error().reason << ")";
            std::abort();
        }
        return std::move(line.value());
    }

    static host::PollerOptions Options() {
        host::PollerOptions o;
        o.passageDelay = 0ms;
        return o;
    }

    void AddTransit(const std::string& card) {
        sim_->With([&](px3700::sim::Line& l) {
            l.At(1).transits.push_back({"8", "1", card, "1", "201226", "101500", "5"});
        });
    }
    std::size_t OnTerminal() {
        return sim_->With([](px3700::sim::Line& l) { return l.At(1).transits.size(); });
    }
    long Acks() {
        const auto frames = sim_->Received();
        return std::count(frames.begin(), frames.end(), kAck);
    }
    static std::vector<TransitRow> Rows(Store& store) {
        std::vector<TransitRow> rows;
        store.Transits(Time{}, std::nullopt, [&](const TransitRow& r) { rows.push_back(r); });
        return rows;
    }

    std::unique_ptr<px3700::testing::SimulatedLine> sim_;
};

TEST_P(PollerStoreTest, AKillBetweenCommitAndAcknowledgementStoresTheResendAsAFlaggedRepeat) {
    AddTransit("4711");
    engine_->Open(); // the schema, before the host that is killed
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = engine_->Open();
        host::Line line = OpenLine();
        StoreSink sink(*store, kHost, kLine);
        DieAfterCommit dying(sink);
        StoreDecider decider(*store, kHost, kLine, kRefusal);
        host::Poller poller(line, {1}, dying, decider, Options());
        poller.Round();
        _exit(4); // the transit never reached the store
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto store = engine_->Open();
    ASSERT_EQ(Rows(*store).size(), 1u);
    EXPECT_EQ(OnTerminal(), 1u);
    EXPECT_EQ(Acks(), 0);

    // The host starts again: the terminal hands the same transit over.
    host::Line line = OpenLine();
    StoreSink sink(*store, kHost, kLine);
    StoreDecider decider(*store, kHost, kLine, kRefusal);
    host::Poller poller(line, {1}, sink, decider, Options());
    EXPECT_TRUE(poller.Round().ok());
    AddTransit("4711"); // a later passage of the same card, not a resend
    EXPECT_TRUE(poller.Round().ok());

    const auto rows = Rows(*store);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].possibleRepeat);
    EXPECT_TRUE(rows[1].possibleRepeat);
    EXPECT_EQ(rows[1].fields, rows[0].fields);
    EXPECT_FALSE(rows[2].possibleRepeat);
    EXPECT_EQ(OnTerminal(), 0u);
    EXPECT_EQ(Acks(), 2);
}

TEST_P(PollerStoreTest, AFailingStoreLeavesTheTransitOnTheTerminalUntilItComesBack) {
    auto store = engine_->Open();
    host::Line line = OpenLine();
    StoreSink sink(*store, kHost, kLine);
    StoreDecider decider(*store, kHost, kLine, kRefusal);
    Said said;
    host::Poller poller(line, {1}, sink, decider, Options(), &said);
    AddTransit("4711");
    engine_->Break();
    for (int round = 0; round < 2; ++round) {
        const host::Status s = poller.Round();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.code(), host::Errc::store_failed);
        EXPECT_EQ(said.storeError.code, host::Errc::store_failed);
        EXPECT_FALSE(said.storeError.detail().empty());
    }
    EXPECT_EQ(OnTerminal(), 1u);
    EXPECT_EQ(Acks(), 0);
    EXPECT_TRUE(poller.IsUp(1));

    engine_->Repair();
    EXPECT_TRUE(poller.Round().ok());
    EXPECT_EQ(OnTerminal(), 0u);
    EXPECT_EQ(Acks(), 1);
    const auto rows = Rows(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields[2], "4711");
    EXPECT_FALSE(rows[0].possibleRepeat);
    EXPECT_EQ(said.stored.id, rows[0].id) << "the event carries the row as stored";
    EXPECT_NE(said.stored.id, 0);
}

TEST_P(PollerStoreTest, TheAllowListIsReadAtEveryCardRequest) {
    auto store = engine_->Open();
    auto allow = engine_->Open(); // `px3700 allow ...` beside the running service
    host::Line line = OpenLine();
    StoreSink sink(*store, kHost, kLine);
    StoreDecider decider(*store, kHost, kLine, kRefusal);
    Said said;
    host::Poller poller(line, {1}, sink, decider, Options(), &said);

    AllowedCard card;
    card.code = 4711;
    card.TPR = 5;
    card.PNR = 3;
    card.message = "Hola";
    const Time now = std::chrono::system_clock::now();
    struct Step {
        const char* name;
        std::function<void()> change;
        bool admitted;
        const char* message;
        Outcome outcome;
    };
    const Step steps[] = {
        {"not listed", [] {}, false, kRefusal, Outcome::not_listed},
        {"added", [&] { allow->PutCards({card}, false); }, true, "Hola", Outcome::admitted},
        {"expired",
         [&] {
             AllowedCard c = card;
             c.validUntil = now - 1s;
             allow->PutCards({c}, false);
         },
         false, kRefusal, Outcome::expired},
        {"not yet valid",
         [&] {
             AllowedCard c = card;
             c.validFrom = now + 1h;
             allow->PutCards({c}, false);
         },
         false, kRefusal, Outcome::not_yet_valid},
        {"valid again, new message",
         [&] {
             AllowedCard c = card;
             c.message = "Buenos d\xC3\xAD"
                         "as";
             c.validFrom = now - 1h;
             c.validUntil = now + 1h;
             allow->PutCards({c}, false);
         },
         true,
         "Buenos d\xED"
         "as",
         Outcome::admitted},
        {"removed", [&] { allow->RemoveCard(4711); }, false, kRefusal, Outcome::not_listed},
    };
    std::size_t verdicts = 0;
    for (const Step& step : steps) {
        step.change();
        sim_->With([](px3700::sim::Line& l) { l.At(1).cardReads.push_back({8, 1, 4711}); });
        EXPECT_TRUE(poller.Round().ok()) << step.name;
        const auto taken = sim_->With([](px3700::sim::Line& l) { return l.At(1).verdicts; });
        ASSERT_EQ(taken.size(), ++verdicts) << step.name;
        EXPECT_EQ(taken.back().admitted, step.admitted) << step.name;
        EXPECT_EQ(taken.back().message, step.message) << step.name;
        if (step.admitted) {
            EXPECT_EQ(taken.back().TPR, 5) << step.name;
            EXPECT_EQ(taken.back().PNR, 3) << step.name;
        }
        EXPECT_EQ(said.Outcome(), ToText(step.outcome)) << step.name;
        EXPECT_TRUE(said.verdict.problem.ok()) << step.name;
    }
    const auto summaries = store->Summaries(now - 1h);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].admitted, 2);
    EXPECT_EQ(summaries[0].refused, 4);
}

TEST_P(PollerStoreTest, ACardReadWhileTheStoreFailsIsDecidedWithoutIt) {
    auto store = engine_->Open();
    AllowedCard card;
    card.code = 4711;
    card.message = "Hola";
    store->PutCards({card}, false);
    host::Line line = OpenLine();
    StoreSink sink(*store, kHost, kLine);
    StoreDecider decider(*store, kHost, kLine, kRefusal);
    Said said;
    host::Poller poller(line, {1}, sink, decider, Options(), &said);

    engine_->Break();
    sim_->With([](px3700::sim::Line& l) { l.At(1).cardReads.push_back({8, 1, 4711}); });
    EXPECT_TRUE(poller.Round().ok());
    const auto taken = sim_->With([](px3700::sim::Line& l) { return l.At(1).verdicts; });
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(said.verdict.problem.code, host::Errc::store_failed);
    EXPECT_FALSE(said.verdict.problem.detail().empty());
    if (GetParam() == "postgresql") {
        // The list cannot be read: the card is refused.
        EXPECT_FALSE(taken[0].admitted);
        EXPECT_EQ(taken[0].message, kRefusal);
        EXPECT_EQ(said.Outcome(), "store_failed");
    } else {
        // A full disk still reads: the card is admitted, its decision not recorded.
        EXPECT_TRUE(taken[0].admitted);
        EXPECT_EQ(taken[0].message, "Hola");
        EXPECT_EQ(said.Outcome(), "admitted");
    }
    engine_->Repair();
    EXPECT_TRUE(store->Summaries(Time{}).empty());
}

// The transits file on a disk that is full (/dev/full: every write ENOSPC),
// or on a disk with room again.
class FillingFile final : public host::TransitStore {
public:
    explicit FillingFile(const std::string& path) : room_(path), full_("/dev/full") {}
    bool full = true;
    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        return full ? full_.Append(t) : room_.Append(t);
    }

private:
    px3700::service::TransitFile room_;
    px3700::service::TransitFile full_;
};

struct CopyReports final : service::StoreReports {
    std::vector<std::string> said;
    void CopyFailed(const std::string& why) noexcept override { said.push_back("failed: " + why); }
    void CopyBack(std::int64_t missed) noexcept override {
        said.push_back("back, " + std::to_string(missed) + " missed");
    }
};

TEST_P(PollerStoreTest, ATransitStoredButNotCopiedIsAcknowledgedOnceAndTheFileReportedOnce) {
    auto store = engine_->Open();
    char folder[] = "/tmp/px3700-copy-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/transits.jsonl";
    FillingFile file(path);
    CopyReports heard;
    service::StoreOutage outage({}, &heard);
    host::Line line = OpenLine();
    StoreSink sink(*store, kHost, kLine, &file, &outage);
    StoreDecider decider(*store, kHost, kLine, kRefusal, &outage);
    host::Poller poller(line, {1}, sink, decider, Options());

    for (const char* card : {"1", "2", "3"})
        AddTransit(card);
    for (int round = 0; round < 4; ++round)
        EXPECT_TRUE(poller.Round().ok()) << round;
    EXPECT_EQ(OnTerminal(), 0u);
    EXPECT_EQ(Acks(), 3);
    const std::string full = "failed: cannot write /dev/full: No space left on device";
    EXPECT_EQ(heard.said, (std::vector<std::string>{full}));

    file.full = false;
    AddTransit("4");
    EXPECT_TRUE(poller.Round().ok());
    file.full = true;
    AddTransit("5");
    EXPECT_TRUE(poller.Round().ok());
    EXPECT_EQ(heard.said, (std::vector<std::string>{full, "back, 3 missed", full}));

    std::vector<std::string> cards;
    for (const TransitRow& r : Rows(*store)) {
        cards.push_back(r.fields[2]);
        EXPECT_FALSE(r.possibleRepeat) << r.fields[2];
    }
    EXPECT_EQ(cards, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Acks(), 5);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("\"CDT\":\"4\""), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Engines, PollerStoreTest, testing::AllEngines(), testing::EngineName);

} // namespace
} // namespace px3700::store
