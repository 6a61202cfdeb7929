// The host engine's poller on a scripted line of fake terminals, on the virtual
// clock: store before acknowledgement, never a dropped transit, verdicts and the
// passage a second later, back-off for a silent terminal, a lost line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace px3700;
using host::Errc;
using px3700::testing::Framed;
using std::chrono::milliseconds;

// A terminal as the poller sees it: transits until acknowledged, card reads until
// a verdict, or silence.
struct FakeTerminal {
    bool silent = false;
    std::deque<std::string> transits;  // the fields of a 'T' reply: "8,1,4711,1,020625,101500,0"
    std::deque<std::string> cardReads; // "FGA,TPA,CDA"
    std::deque<px3700::testing::Reply> ackReplies; // what "U" gets; a sound 'X' when empty
    char verdictCode = 'X';
    int acks = 0;
    // Its next poll reply comes only after the host gave up on it, in the next
    // exchange on the line, before that exchange's own reply.
    bool lateOnce = false;
    int answersAs = 0; // another terminal's number in the head of its replies
};

class FakeTerminals {
public:
    explicit FakeTerminals(px3700::testing::ScriptedPort& port) {
        port.SetResponder([this](const std::string& frame) { return Answer(frame); });
    }
    FakeTerminal& operator[](int n) { return terminals_[n]; }

    px3700::testing::Reply Answer(const std::string& frame) {
        const int n = std::stoi(frame.substr(1, 3));
        FakeTerminal& t = terminals_[n];
        if (t.silent)
            return px3700::testing::Silence();
        const std::string command = frame.substr(5, frame.rfind(',') - 5);
        char head[8];
        std::snprintf(head, sizeof head, "L%03d:", t.answersAs != 0 ? t.answersAs : n);
        // What came late from another terminal goes first.
        const std::string before = std::move(late_);
        late_.clear();
        const auto reply = [&](const std::string& body) {
            return px3700::testing::Bytes(before + Framed(head + body));
        };
        if (command == "I") {
            std::string body = "R,";
            if (!t.cardReads.empty())
                body = "H," + t.cardReads.front() + ",";
            else if (!t.transits.empty())
                body = "T," + t.transits.front() + ",";
            if (t.lateOnce) {
                t.lateOnce = false;
                late_ = Framed(head + body);
                return px3700::testing::Bytes(before);
            }
            return reply(body);
        }
        if (command == "U") {
            if (t.transits.empty())
                return reply("E,9,");
            t.transits.pop_front(); // the terminal drops it, whatever the host hears
            ++t.acks;
            if (t.ackReplies.empty())
                return reply("X,");
            px3700::testing::Reply r = t.ackReplies.front();
            t.ackReplies.pop_front();
            return r;
        }
        if (command[0] == 'R' || command[0] == 'C') {
            if (!t.cardReads.empty())
                t.cardReads.pop_front();
            return reply(std::string(1, t.verdictCode) + ",");
        }
        return reply("X,");
    }

private:
    std::map<int, FakeTerminal> terminals_;
    std::string late_;
};

class RecordingStore final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit& transit) noexcept override {
        if (failing)
            return host::Error(Errc::store_failed, 28, "disk full");
        stored.push_back(transit);
        return host::StoredTransit{};
    }
    bool failing = false;
    std::vector<host::Transit> stored;
};

class RecordingDecider final : public host::Decider {
public:
    host::Verdict Decide(const host::CardRequest& request) noexcept override {
        asked.push_back(request);
        return verdict;
    }
    host::Verdict verdict;
    std::vector<host::CardRequest> asked;
};

// Every event as a short line, in order.
class RecordingEvents final : public host::PollerEvents {
public:
    void TransitStored(const host::Transit& t, const host::StoredTransit&,
                       const host::Status& ack) noexcept override {
        Add("stored " + std::to_string(t.terminal) + (ack.ok() ? "" : " unconfirmed"));
    }
    void StoreFailed(const host::Transit& t, const host::Error& e) noexcept override {
        Add("store failed " + std::to_string(t.terminal) + " " + std::string(e.detail()));
    }
    void TransitLeft(const host::Transit& t, bool seenBefore) noexcept override {
        Add("left " + std::to_string(t.terminal) + " " + std::string(t.fields[2].view()) +
            (seenBefore ? " again" : ""));
    }
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override {
        Add(std::string(v.admit ? "admitted " : "refused ") + std::to_string(r.CDA) +
            (sent.ok() ? "" : " not accepted"));
    }
    void CardRejected(int terminal, const host::Error& e, const host::Status&) noexcept override {
        Add("rejected " + std::to_string(terminal) + " " + host::Describe(e.code));
    }
    void PassageOpened(int terminal, int direction, const host::Status& s) noexcept override {
        Add("passage " + std::to_string(terminal) + " " + std::to_string(direction) +
            (s.ok() ? "" : " failed"));
    }
    void TerminalDown(int terminal, const host::Error&, milliseconds retryIn) noexcept override {
        Add("down " + std::to_string(terminal) + " " + std::to_string(retryIn.count()));
    }
    void TerminalUp(int terminal) noexcept override { Add("up " + std::to_string(terminal)); }
    void LineLost(const host::Error& e, milliseconds retryIn) noexcept override {
        Add("line lost " + std::to_string(e.reason) + " " + std::to_string(retryIn.count()));
    }
    void LineBack() noexcept override { Add("line back"); }
    void Fault(int terminal, const host::Error& e) noexcept override {
        Add("fault " + std::to_string(terminal) + " " + host::Describe(e.code));
    }
    void Add(const std::string& e) { events.push_back(e); }
    std::vector<std::string> events;
};

// A poller over fake terminals on a scripted line; rounds at least 100 ms apart so
// that virtual time moves while every terminal answers at once.
struct PollerFixture {
    explicit PollerFixture(std::vector<int> numbers, bool acknowledge = true) : fake(*h.port) {
        options.roundInterval = milliseconds(100);
        options.acknowledgeTransits = acknowledge;
        poller = std::make_unique<host::Poller>(h.line, std::move(numbers), store, decider, options,
                                                &events);
    }
    // Frames written to terminal n ("L00n:..."), with their times.
    std::vector<px3700::testing::WriteRecord> FramesTo(int n) const {
        char head[8];
        std::snprintf(head, sizeof head, "L%03d:", n);
        std::vector<px3700::testing::WriteRecord> out;
        for (const auto& w : h.port->Written())
            if (w.bytes.rfind(head, 0) == 0)
                out.push_back(w);
        return out;
    }
    void RoundsUntil(std::uint64_t ms) {
        for (int guard = 0; h.clock.NowMs() < ms; ++guard) {
            ASSERT_LT(guard, 100000) << "virtual time must move";
            poller->Round();
        }
    }

    px3700::testing::HostLine h;
    FakeTerminals fake;
    RecordingStore store;
    RecordingDecider decider;
    RecordingEvents events;
    host::PollerOptions options;
    std::unique_ptr<host::Poller> poller;
};

const char kTransit[] = "8,1,4711,1,020625,101500,0";

TEST(PollerTransits, AreAcknowledgedOnlyAfterTheStoreTookThem) {
    PollerFixture f({1});
    f.fake[1].transits.push_back(kTransit);
    f.store.failing = true;
    const host::Status failed = f.poller->Round();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.code(), Errc::store_failed);
    EXPECT_EQ(failed.error().reason, 28);
    EXPECT_EQ(f.h.Frames(), std::vector<std::string>{"L001:I,0396\r"}) << "no \"U\"";
    EXPECT_EQ(f.fake[1].transits.size(), 1u) << "the transit stays on the terminal";
    EXPECT_EQ(f.events.events, std::vector<std::string>{"store failed 1 disk full"});

    f.store.failing = false;
    EXPECT_TRUE(f.poller->Round().ok());
    EXPECT_EQ(f.h.Frames(),
              (std::vector<std::string>{"L001:I,0396\r", "L001:I,0396\r", "L001:U,0408\r"}));
    ASSERT_EQ(f.store.stored.size(), 1u);
    const host::Transit& t = f.store.stored[0];
    EXPECT_EQ(t.terminal, 1);
    std::vector<std::string> got;
    for (const auto& field : t.fields)
        got.emplace_back(field.view());
    EXPECT_EQ(got, (std::vector<std::string>{"8", "1", "4711", "1", "020625", "101500", "0"}));
    EXPECT_FALSE(t.possibleRepeat);
    EXPECT_TRUE(f.fake[1].transits.empty());
}

// The fields of each transit stored, as "terminal:CDT".
std::vector<std::string> StoredCards(const RecordingStore& store) {
    std::vector<std::string> cards;
    for (const host::Transit& t : store.stored)
        cards.push_back(std::to_string(t.terminal) + ":" + std::string(t.fields[2].view()) +
                        (t.possibleRepeat ? " repeat" : ""));
    return cards;
}

// Terminal 1's transit reply comes late, into terminal 2's exchange: it is not
// terminal 2's, so terminal 2's own transit is stored and acknowledged, and
// terminal 1's waits on terminal 1 until it is asked again.
TEST(PollerTransits, AReplyCrossingIntoTheNextExchangeIsNotTakenForItsTerminal) {
    PollerFixture f({1, 2});
    f.fake[1].transits.push_back(kTransit);
    f.fake[1].lateOnce = true;
    f.fake[2].transits.push_back("0,1,1002,2,020625,080100,0");
    f.poller->Round();
    EXPECT_EQ(StoredCards(f.store), std::vector<std::string>{"2:1002"});
    EXPECT_EQ(f.fake[1].transits.size(), 1u) << "terminal 1's transit is still on terminal 1";
    EXPECT_TRUE(f.fake[2].transits.empty());
    EXPECT_EQ(f.fake[2].acks, 1);
    f.RoundsUntil(3000);
    EXPECT_EQ(StoredCards(f.store), (std::vector<std::string>{"2:1002", "1:4711"}));
    EXPECT_TRUE(f.fake[1].transits.empty());
    EXPECT_EQ(f.fake[1].acks, 1);
}

// A record cut short of its fields, or a reply under another terminal's head, is
// never stored and never acknowledged; the transit stays on the terminal.
TEST(PollerTransits, AShortTransitOrAnotherTerminalsIsNeitherStoredNorAcknowledged) {
    struct Case {
        const char* name;
        std::string transit;
        int answersAs;
        std::string event;
    };
    const Case cases[] = {
        {"four_of_seven_fields", "8,1,4711,1", 0, "fault 1 malformed reply"},
        {"six_of_seven_fields", "8,1,4711,1,020625,101500", 0, "fault 1 malformed reply"},
        {"under_the_head_of_terminal_2", kTransit, 2, "down 1 1000"},
    };
    for (const Case& c : cases) {
        PollerFixture f({1});
        f.fake[1].transits.push_back(c.transit);
        f.fake[1].answersAs = c.answersAs;
        f.poller->Round();
        EXPECT_TRUE(f.store.stored.empty()) << c.name;
        EXPECT_EQ(f.h.Frames(), std::vector<std::string>{"L001:I,0396\r"})
            << c.name << ": no \"U\"";
        EXPECT_EQ(f.fake[1].transits.size(), 1u) << c.name;
        EXPECT_EQ(f.events.events, std::vector<std::string>{c.event}) << c.name;
    }
}

// After a "U" whose reply was lost or spoiled, a transit with the same fields is
// stored again, flagged; it is never skipped.
struct RepeatCase {
    const char* name;
    px3700::testing::Reply ackReply;
    std::string second; // the next transit's fields
    bool flagged;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class PossibleRepeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(PossibleRepeat, IsStoredAndFlagged) {
    const RepeatCase& c = GetParam();
    PollerFixture f({1});
    f.fake[1].transits = {kTransit, c.second};
    f.fake[1].ackReplies.push_back(c.ackReply);
    f.poller->Round();
    f.poller->Round();
    ASSERT_EQ(f.store.stored.size(), 2u) << "both transits are stored";
    EXPECT_FALSE(f.store.stored[0].possibleRepeat);
    EXPECT_EQ(f.store.stored[1].possibleRepeat, c.flagged);
    EXPECT_EQ(f.fake[1].acks, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Poller, PossibleRepeat,
    ::testing::Values(
        RepeatCase{"confirmed", px3700::testing::Bytes(Framed("L001:X,")), kTransit, false},
        RepeatCase{"reply_lost", px3700::testing::Silence(), kTransit, true},
        RepeatCase{"reply_cut", px3700::testing::Bytes("L001:X\r"), kTransit, true},
        RepeatCase{"bad_checksum", px3700::testing::Bytes("L001:X,0412\r"), kTransit, true},
        RepeatCase{"unconfirmed_other_card", px3700::testing::Silence(),
                   "8,1,4712,1,020625,101500,0", false},
        RepeatCase{"unconfirmed_other_second", px3700::testing::Silence(),
                   "8,1,4711,1,020625,101501,0", false}),
    [](const ::testing::TestParamInfo<RepeatCase>& p) { return std::string(p.param.name); });

// An admitted card whose verdict the terminal accepted: the passage one second
// later, its direction from bit 3 of FGA.
// A poller that only looks: transits stay on their terminals and come again
// at every poll, each told as the one before while its fields are the same;
// the doors go on meanwhile (card, verdict, passage) at the rounds' pace.
TEST(PollerLooking, LeavesTransitsOnTheirTerminalsAndTellsTheSameOneAgain) {
    PollerFixture f({1, 2}, false);
    f.fake[1].transits = {kTransit, "0,1,1201,2,020625,101501,0"};
    f.fake[2].cardReads.push_back("8,1,4711");
    f.decider.verdict.admit = true;
    f.RoundsUntil(1500);

    EXPECT_TRUE(f.store.stored.empty()) << "nothing is stored";
    for (const std::string& frame : f.h.Frames())
        EXPECT_EQ(frame.find(":U,"), std::string::npos) << "no acknowledgement: " << frame;
    EXPECT_EQ(f.fake[1].transits.size(), 2u) << "both transits stay on terminal 1";
    const std::vector<std::string> once = {"left 1 4711", "admitted 4711", "passage 2 1"};
    for (const std::string& e : once)
        EXPECT_EQ(std::count(f.events.events.begin(), f.events.events.end(), e), 1) << e;
    const auto again =
        std::count(f.events.events.begin(), f.events.events.end(), "left 1 4711 again");
    // One poll each 100 ms over 1.5 s, never a spin on the transit that stays.
    EXPECT_GE(again, 13);
    EXPECT_LE(again, 15);
    EXPECT_EQ(f.FramesTo(1).size(), static_cast<std::size_t>(again + 1));

    // Taken by someone else, the next transit is a new one.
    f.fake[1].transits.pop_front();
    f.poller->Round();
    EXPECT_EQ(f.events.events.back(), "left 1 1201");
}

TEST(PollerCards, AnAcceptedAdmissionOpensThePassageOneSecondLater) {
    struct Case {
        int FGA;
        const char* passage;
    };
    const Case cases[] = {{8, "L001:P,1,0496\r"}, {9, "L001:P,1,0496\r"}, {24, "L001:P,1,0496\r"},
                          {0, "L001:P,2,0497\r"}, {7, "L001:P,2,0497\r"}, {16, "L001:P,2,0497\r"}};
    for (const Case& c : cases) {
        PollerFixture f({1});
        f.fake[1].cardReads.push_back(std::to_string(c.FGA) + ",1,4711");
        f.decider.verdict.admit = true;
        f.decider.verdict.TPR = 5;
        f.decider.verdict.PNR = 3;
        f.decider.verdict.message = "abc";
        f.RoundsUntil(3000);
        ASSERT_EQ(f.decider.asked.size(), 1u);
        EXPECT_EQ(f.decider.asked[0].FGA, c.FGA);
        EXPECT_EQ(f.decider.asked[0].CDA, 4711);
        std::vector<px3700::testing::WriteRecord> verdict, passage;
        for (const auto& w : f.h.port->Written()) {
            if (w.bytes == "L001:R, 5, 3,abc,0999\r")
                verdict.push_back(w);
            if (w.bytes.rfind("L001:P,", 0) == 0)
                passage.push_back(w);
        }
        ASSERT_EQ(verdict.size(), 1u) << c.FGA;
        ASSERT_EQ(passage.size(), 1u) << c.FGA;
        EXPECT_EQ(passage[0].bytes, c.passage) << c.FGA;
        EXPECT_EQ(passage[0].atMs - verdict[0].atMs, 1000u) << c.FGA;
        EXPECT_EQ(f.events.events,
                  (std::vector<std::string>{"admitted 4711",
                                            "passage 1 " + std::string(1, c.passage[7])}));
    }
}

// The interval is the least time between the starts of two polls of one
// terminal: a silent terminal ahead of it in one round (its reply time-out) and
// skipped in the next (its back-off) brings no terminal's polls closer; and an
// admitted card's passage still goes at its second, not at the next turn.
TEST(PollerInterval, IsTheLeastTimeBetweenTwoPollsOfOneTerminal) {
    PollerFixture f({1, 2, 3});
    f.options.roundInterval = milliseconds(3000);
    f.poller = std::make_unique<host::Poller>(f.h.line, std::vector<int>{1, 2, 3}, f.store,
                                              f.decider, f.options, &f.events);
    f.fake[1].silent = true;
    f.fake[3].cardReads.push_back("8,1,4711");
    f.decider.verdict.admit = true;
    f.RoundsUntil(20000);
    for (int n : {2, 3}) {
        std::vector<std::uint64_t> polls;
        for (const auto& w : f.FramesTo(n))
            if (w.bytes.compare(5, 2, "I,") == 0)
                polls.push_back(w.atMs);
        ASSERT_GE(polls.size(), 3u) << "terminal " << n;
        for (std::size_t i = 1; i < polls.size(); ++i)
            EXPECT_GE(polls[i] - polls[i - 1], 3000u) << "terminal " << n << " poll " << i;
    }
    const auto toC = f.FramesTo(3);
    ASSERT_GE(toC.size(), 3u);
    EXPECT_EQ(toC[1].bytes.compare(5, 2, "R,"), 0) << toC[1].bytes;
    EXPECT_EQ(toC[2].bytes, "L003:P,1,0498\r");
    EXPECT_EQ(toC[2].atMs, toC[1].atMs + 1000) << "the passage at its second";
}

// The admitted terminal waits for its "P" unpolled, while the others keep their
// rounds; the "P" goes when due, between two rounds' turns.
TEST(PollerCards, TheAdmittedTerminalIsNotPolledBeforeItsPassage) {
    PollerFixture f({1, 2});
    f.options.roundInterval = milliseconds(300);
    f.poller = std::make_unique<host::Poller>(f.h.line, std::vector<int>{1, 2}, f.store, f.decider,
                                              f.options, &f.events);
    ASSERT_TRUE(f.poller->Round().ok());
    f.fake[1].cardReads.push_back("8,1,4711");
    f.decider.verdict.admit = true;
    f.RoundsUntil(2000);

    const auto toA = f.FramesTo(1);
    std::size_t verdict = 0;
    while (verdict < toA.size() && toA[verdict].bytes.compare(5, 2, "R,") != 0)
        ++verdict;
    ASSERT_LT(verdict + 2, toA.size());
    const std::uint64_t t = toA[verdict].atMs;
    EXPECT_EQ(t, 300u) << "admitted in the second round";
    EXPECT_EQ(toA[verdict + 1].bytes, "L001:P,1,0496\r") << "nothing goes to A before its \"P\"";
    EXPECT_EQ(toA[verdict + 1].atMs, t + 1000);
    EXPECT_EQ(toA[verdict + 2].bytes, "L001:I,0396\r") << "A is polled again after it";

    std::vector<std::uint64_t> pollsOfB;
    for (const auto& w : f.FramesTo(2))
        if (w.atMs >= t && w.atMs < t + 1000)
            pollsOfB.push_back(w.atMs);
    EXPECT_EQ(pollsOfB, (std::vector<std::uint64_t>{t, t + 300, t + 600, t + 900}))
        << "B keeps its rounds meanwhile";
}

TEST(PollerCards, NoPassageWithoutAnAcceptedAdmission) {
    struct Case {
        const char* name;
        bool admit;
        char terminalAnswer;
        const char* verdict;
    };
    const Case cases[] = {{"admission_turned_down", true, 'E', "L001:R, 0, 0,,0562\r"},
                          {"refused", false, 'X', "L001:C, 0,no,0777\r"}};
    for (const Case& c : cases) {
        PollerFixture f({1});
        f.fake[1].cardReads.push_back("8,1,4711");
        f.fake[1].verdictCode = c.terminalAnswer;
        f.decider.verdict.admit = c.admit;
        if (!c.admit)
            f.decider.verdict.message = "no";
        f.RoundsUntil(3000);
        int verdicts = 0;
        for (const auto& frame : f.h.Frames()) {
            EXPECT_EQ(frame.rfind("L001:P,", 0), std::string::npos) << c.name;
            verdicts += frame == px3700::testing::Framed(std::string(c.verdict).substr(
                                     0, std::string(c.verdict).size() - 5));
        }
        EXPECT_EQ(verdicts, 1) << c.name;
    }
}

// A card code past 32 bits would be another card once cut: refused unasked.
TEST(PollerCards, AValueOutsideThirtyTwoBitsIsRefusedWithoutAsking) {
    struct Case {
        const char* fields;
        bool asked;
    };
    const Case cases[] = {{"8,1,4294972007", false},    {"-2147483649,1,4711", false},
                          {"8,2147483648,4711", false}, {"8,1,2147483647", true},
                          {"8,1,-2147483648", true},    {"8,1,", true}};
    for (const Case& c : cases) {
        PollerFixture f({1});
        f.fake[1].cardReads.push_back(c.fields);
        f.decider.verdict.admit = true;
        f.poller->Round();
        EXPECT_EQ(f.decider.asked.size(), c.asked ? 1u : 0u) << c.fields;
        const auto frames = f.h.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.fields;
        if (!c.asked) {
            EXPECT_EQ(frames[1], "L001:C, 0,,0558\r") << c.fields;
            EXPECT_EQ(f.events.events,
                      std::vector<std::string>{"rejected 1 " +
                                               std::string(host::Describe(Errc::out_of_range))});
        }
    }
}

// Every poll gets exactly one event that says what came of it, so a host can
// tell which terminals a round polled -- an admitted terminal waiting for its
// passage, or a silent one waiting out its back-off, was not.
class PollOutcomes final : public host::PollerEvents {
public:
    void TransitStored(const host::Transit& t, const host::StoredTransit&,
                       const host::Status&) noexcept override {
        ++of[t.terminal];
    }
    void StoreFailed(const host::Transit& t, const host::Error&) noexcept override {
        ++of[t.terminal];
    }
    void CardDecided(const host::CardRequest& r, const host::Verdict&,
                     const host::Status&) noexcept override {
        ++of[r.terminal];
    }
    void CardRejected(int terminal, const host::Error&, const host::Status&) noexcept override {
        ++of[terminal];
    }
    void Alarm(int terminal) noexcept override { ++of[terminal]; }
    void Idle(int terminal) noexcept override {
        ++of[terminal];
        ++idle[terminal];
    }
    void TerminalDown(int terminal, const host::Error&, milliseconds) noexcept override {
        ++of[terminal];
    }
    void Fault(int terminal, const host::Error&) noexcept override { ++of[terminal]; }
    std::map<int, int> of, idle;
};

TEST(PollerEvents, EveryPollTellsWhatCameOfIt) {
    PollerFixture f({1, 2, 3, 4, 5});
    PollOutcomes outcomes;
    f.poller = std::make_unique<host::Poller>(f.h.line, std::vector<int>{1, 2, 3, 4, 5}, f.store,
                                              f.decider, f.options, &outcomes);
    f.fake[2].transits = {kTransit, kTransit};
    f.fake[3].cardReads = {"8,1,4711", "8,1,4712"};
    f.decider.verdict.admit = true;
    f.fake[4].silent = true;
    f.fake[5].transits = {kTransit};
    f.store.failing = true; // terminal 5 keeps its transit until the store takes it
    f.RoundsUntil(3000);
    f.store.failing = false;
    f.RoundsUntil(6000);
    for (int n = 1; n <= 5; ++n) {
        int polls = 0;
        for (const auto& w : f.FramesTo(n))
            polls += w.bytes.compare(5, 2, "I,") == 0;
        EXPECT_EQ(outcomes.of[n], polls) << "terminal " << n;
    }
    EXPECT_EQ(outcomes.idle[1], static_cast<int>(f.FramesTo(1).size())) << "only idle polls";
    EXPECT_EQ(outcomes.idle[4], 0) << "silence is not nothing to report";
    EXPECT_LT(f.FramesTo(3).size(), f.FramesTo(1).size()) << "3 waited for its passages";
}

// A silent terminal is asked again 1, 2, 4, ... 30 s after each silence, while a
// healthy one is polled in every round; it is up again when it answers.
TEST(PollerBackoff, ASilentTerminalIsAskedLessOftenWhileTheOthersKeepTheirRounds) {
    PollerFixture f({1, 2});
    f.fake[2].silent = true;
    f.RoundsUntil(95000);
    const auto asks = f.FramesTo(2);
    ASSERT_GE(asks.size(), 8u);
    const std::uint64_t timeout = 250;
    std::vector<std::uint64_t> waits;
    for (std::size_t i = 1; i < 8; ++i)
        waits.push_back(asks[i].atMs - asks[i - 1].atMs - timeout);
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));

    const auto polls = f.FramesTo(1);
    for (std::size_t i = 1; i < polls.size(); ++i)
        EXPECT_LE(polls[i].atMs - polls[i - 1].atMs, 100 + timeout)
            << "terminal 1 waits at most one round and one time-out";
    EXPECT_FALSE(f.poller->IsUp(2));
    EXPECT_EQ(f.poller->Backoff(2), milliseconds(30000));
    EXPECT_EQ(f.events.events.front(), "down 2 1000");

    f.fake[2].silent = false;
    f.RoundsUntil(f.h.clock.NowMs() + 31000);
    EXPECT_TRUE(f.poller->IsUp(2));
    EXPECT_EQ(f.events.events.back(), "up 2");
    const std::size_t before = f.FramesTo(2).size();
    f.poller->Round();
    f.poller->Round();
    EXPECT_EQ(f.FramesTo(2).size(), before + 2) << "polled every round once up";
}

// A round waits for what is due before its exchanges, never after them: a caller's
// last round ends with its last reply.
TEST(PollerBackoff, ARoundWaitsBeforeItsExchangesNotAfter) {
    PollerFixture f({1});
    f.fake[1].silent = true;
    f.poller->Round();
    EXPECT_EQ(f.h.clock.NowMs(), 250u) << "one reply time-out, no back-off after it";
    f.poller->Round();
    EXPECT_EQ(f.h.clock.NowMs(), 250u + 1000u + 250u) << "the back-off, then the poll";
    EXPECT_EQ(f.FramesTo(1).size(), 2u);
}

TEST(PollerBackoff, IsSettable) {
    px3700::testing::HostLine h;
    h.port->SetResponder([](const std::string&) { return px3700::testing::Silence(); });
    RecordingStore store;
    RecordingDecider decider;
    RecordingEvents events;
    host::PollerOptions options;
    options.backoffFirst = milliseconds(200);
    options.backoffMax = milliseconds(500);
    host::Poller poller(h.line, {3}, store, decider, options, &events);
    for (int i = 0; i < 5; ++i)
        poller.Round();
    EXPECT_EQ(events.events, (std::vector<std::string>{"down 3 200", "down 3 400", "down 3 500",
                                                       "down 3 500", "down 3 500"}));
}

TEST(PollerLine, ALostLineIsReopenedWithBackoffAndNoBusyLoop) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    px3700::testing::HangUpPort port(
        [](const std::string& frame) { return Framed(frame.substr(0, 5) + "R,"); });
    host::Line line = px3700::testing::OpenLine(port.Name());
    RecordingStore store;
    RecordingDecider decider;
    RecordingEvents events;
    host::PollerOptions options;
    options.roundInterval = milliseconds(100);
    host::Poller poller(line, {1, 2}, store, decider, options, &events);
    ASSERT_TRUE(poller.Round().ok());

    port.SetGone(true);
    const host::Status lost = poller.Round();
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.code(), Errc::line_lost);
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(poller.IsUp(1));
    EXPECT_FALSE(poller.IsUp(2));
    EXPECT_EQ(events.events,
              (std::vector<std::string>{"line lost 1167 1000", "down 1 1000", "down 2 1000"}));

    const int opensBefore = port.Opens();
    int rounds = 0;
    while (clock.NowMs() < 60000) {
        ++rounds;
        EXPECT_FALSE(poller.Round().ok());
    }
    // Reopened at 1, 2, 4, 8, 16, 30 s: a handful of tries and rounds, no spinning.
    EXPECT_EQ(port.Opens() - opensBefore, 6);
    EXPECT_EQ(rounds, 6);

    port.SetGone(false);
    events.events.clear();
    while (!poller.IsUp(2))
        poller.Round();
    EXPECT_EQ(events.events, (std::vector<std::string>{"line back", "up 1", "up 2"}));
    EXPECT_TRUE(line.IsOpen());
}

TEST(PollerLine, ACancelledLineEndsTheRound) {
    PollerFixture f({1, 2});
    f.h.line.Cancel();
    const host::Status status = f.poller->Round();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), Errc::cancelled);
    EXPECT_TRUE(f.h.Frames().empty());
}

} // namespace

namespace {

TEST(PollerLine, WithNoTerminalsARoundStillTakesTime) {
    px3700::testing::HostLine h;
    RecordingStore store;
    RecordingDecider decider;
    px3700::host::Poller poller(h.line, {}, store, decider);
    EXPECT_TRUE(poller.Round().ok());
    EXPECT_EQ(h.clock.NowMs(), 1000u) << "a caller's loop of rounds must not spin";
    EXPECT_TRUE(h.Frames().empty());
}

} // namespace

namespace {

// A stop ends the rounds at once; Finish() then keeps what the poller promised:
// every admitted card's passage at its second, whatever stopped the rounds.
struct StoppingFixture : PollerFixture {
    StoppingFixture() : PollerFixture({1, 2}) {
        h.port->SetResponder([this](const std::string& frame) {
            if (cancelAtPassage > 0 && frame.rfind("L00", 0) == 0 && frame[5] == 'P' &&
                --cancelAtPassage == 0)
                h.line.Cancel(); // a stop arriving while the "P" is on the line
            return fake.Answer(frame);
        });
        decider.verdict.admit = true;
        decider.verdict.TPR = 5;
        decider.verdict.PNR = 3;
    }
    // Polls until terminal n's verdict has gone out; the time it went.
    std::uint64_t AdmitAt(int n) {
        fake[n].cardReads.push_back("8,1,4711");
        for (int guard = 0; fake[n].cardReads.size() > 0; ++guard) {
            EXPECT_LT(guard, 100);
            poller->Round();
        }
        return FramesTo(n).back().atMs;
    }
    std::vector<px3700::testing::WriteRecord> Passages() const {
        std::vector<px3700::testing::WriteRecord> out;
        for (const auto& w : h.port->Written())
            if (w.bytes.size() > 5 && w.bytes[5] == 'P')
                out.push_back(w);
        return out;
    }
    int cancelAtPassage = 0; // cancel the line at this many-th "P" written
};

TEST(PollerStop, AStoppedPollerPollsNoMoreAndFinishSendsThePassageAtItsSecond) {
    StoppingFixture f;
    const std::uint64_t verdictAt = f.AdmitAt(1);
    f.poller->Stop();
    const std::size_t written = f.h.port->Written().size();
    const host::Status round = f.poller->Round();
    ASSERT_FALSE(round.ok());
    EXPECT_EQ(round.code(), Errc::cancelled);
    EXPECT_EQ(f.h.port->Written().size(), written) << "nothing polled after a stop";
    ASSERT_TRUE(f.poller->PassagesPending());

    EXPECT_TRUE(f.poller->Finish().ok());
    const auto passages = f.Passages();
    ASSERT_EQ(passages.size(), 1u);
    EXPECT_EQ(passages[0].bytes, "L001:P,1,0496\r");
    EXPECT_EQ(passages[0].atMs, verdictAt + 1000);
    EXPECT_EQ(f.events.events.back(), "passage 1 1");
    EXPECT_FALSE(f.poller->PassagesPending());
    EXPECT_EQ(f.h.port->Written().size(), written + 1) << "only the passage went out";
}

TEST(PollerStop, FinishWithNothingPendingReturnsAtOnce) {
    StoppingFixture f;
    f.poller->Round();
    f.poller->Stop();
    const std::uint64_t before = f.h.clock.NowMs();
    EXPECT_TRUE(f.poller->Finish().ok());
    EXPECT_EQ(f.h.clock.NowMs(), before);
}

// A signal's token is sticky: it stops the rounds, yet the passage still goes,
// and the line watches the token again afterwards.
TEST(PollerStop, TheTokenThatStoppedTheRoundsDoesNotStopThePassage) {
    host::CancelToken token;
    host::LineOptions options;
    options.cancel = &token;
    px3700::testing::HostLine h(options);
    FakeTerminals fake(*h.port);
    RecordingStore store;
    RecordingDecider decider;
    decider.verdict.admit = true;
    RecordingEvents events;
    host::Poller poller(h.line, {1}, store, decider, {}, &events);
    fake[1].cardReads.push_back("0,1,4711");
    poller.Round();
    ASSERT_TRUE(poller.PassagesPending());
    token.Cancel();
    EXPECT_EQ(poller.Round().code(), Errc::cancelled);
    EXPECT_TRUE(poller.Finish().ok());
    EXPECT_EQ(h.Frames().back(), "L001:P,2,0497\r");
    EXPECT_TRUE(h.line.Cancelled()) << "the token is watched again";
}

// A stop that cuts the "P" itself short leaves the passage owed, not lost.
TEST(PollerStop, APassageCutShortByAStopIsSentByFinish) {
    StoppingFixture f;
    f.cancelAtPassage = 1;
    f.AdmitAt(1);
    host::Status round;
    for (int guard = 0; f.Passages().empty() && guard < 100; ++guard)
        round = f.poller->Round();
    EXPECT_EQ(round.code(), Errc::cancelled);
    ASSERT_EQ(f.Passages().size(), 1u) << "the cut-short P";
    EXPECT_EQ(std::count(f.events.events.begin(), f.events.events.end(), "passage 1 1"), 0)
        << "a cut-short passage is not reported as done";
    ASSERT_TRUE(f.poller->PassagesPending());
    EXPECT_TRUE(f.poller->Finish().ok());
    ASSERT_EQ(f.Passages().size(), 2u);
    EXPECT_EQ(f.events.events.back(), "passage 1 1");
}

TEST(PollerStop, FinishKeepsToItsBoundAndSaysWhatItCouldNotSend) {
    struct Case {
        const char* name;
        milliseconds bound;
        int cancelAtPassage;
        std::vector<std::string> tail; // the last events
        std::size_t sent;
    };
    const Case cases[] = {
        {"bound before the passage is due",
         milliseconds(500),
         0,
         {"passage 1 1 failed", "passage 2 1 failed"},
         0},
        {"a cancel during the first passage",
         milliseconds(0),
         1,
         {"passage 1 1 failed", "passage 2 1 failed"},
         1},
        {"room for both", milliseconds(0), 0, {"passage 1 1", "passage 2 1"}, 2},
    };
    for (const Case& c : cases) {
        StoppingFixture f;
        f.AdmitAt(1);
        f.AdmitAt(2);
        f.poller->Stop();
        f.cancelAtPassage = c.cancelAtPassage;
        const std::uint64_t before = f.h.clock.NowMs();
        const host::Status finished = f.poller->Finish(c.bound);
        EXPECT_EQ(finished.ok(), c.tail[0] == "passage 1 1") << c.name;
        EXPECT_EQ(f.Passages().size(), c.sent) << c.name;
        ASSERT_GE(f.events.events.size(), 2u) << c.name;
        EXPECT_EQ(std::vector<std::string>(f.events.events.end() - 2, f.events.events.end()),
                  c.tail)
            << c.name;
        EXPECT_FALSE(f.poller->PassagesPending()) << c.name;
        if (c.sent == 0)
            EXPECT_EQ(f.h.clock.NowMs(), before) << c.name << ": no wait for what cannot go";
        else
            EXPECT_LE(f.h.clock.NowMs() - before, 1000u + 2 * 250u) << c.name;
    }
}

} // namespace

namespace {

// A stop that comes once the store has a transit does not cut its "U" short:
// cut short, the transit would stay on the terminal and be stored twice.
TEST(PollerStop, TheAcknowledgementOfAStoredTransitGoesOutWhole) {
    struct Case {
        const char* name;
        bool stopInStore; // the stop comes while the store commits, or while "U" is on the line
    };
    for (const Case c : {Case{"while the store commits", true}, Case{"during the U", false}}) {
        PollerFixture f({1, 2});
        f.fake[1].transits.push_back(kTransit);
        host::Poller* poller = f.poller.get();
        class StoppingStore final : public host::TransitStore {
        public:
            StoppingStore(host::Poller*& p, bool now) : poller(p), stopNow(now) {}
            host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
                stored.push_back(t);
                if (stopNow)
                    poller->Stop();
                return host::StoredTransit{};
            }
            host::Poller*& poller;
            bool stopNow;
            std::vector<host::Transit> stored;
        } store(poller, c.stopInStore);
        host::Poller stopping(f.h.line, {1, 2}, store, f.decider, f.options, &f.events);
        poller = &stopping;
        f.h.port->SetResponder([&](const std::string& frame) {
            if (!c.stopInStore && frame.size() > 5 && frame[5] == 'U')
                stopping.Stop();
            return f.fake.Answer(frame);
        });
        const host::Status round = stopping.Round();
        EXPECT_EQ(round.code(), Errc::cancelled) << c.name;
        EXPECT_EQ(store.stored.size(), 1u) << c.name;
        EXPECT_EQ(f.fake[1].acks, 1) << c.name << ": the U went out";
        EXPECT_TRUE(f.fake[1].transits.empty()) << c.name;
        EXPECT_EQ(f.events.events, (std::vector<std::string>{"stored 1"}))
            << c.name << ": confirmed, and terminal 2 not polled after the stop";
    }
}

} // namespace
