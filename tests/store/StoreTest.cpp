// The store's cases, each run on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Engines.h"
#include "StoreRun.h"
#include "px3700/store/Time.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;
using testing::Engine;

// Reports a text that does not parse and returns Time{} in its place, so a wrong literal fails the
// test without an empty optional being read.
Time At(const char* text) {
    const auto t = ParseUserTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(Time{});
}

// Builds a transit that differs between calls only in card, time and line. The card is fields[2],
// which the tests read back to tell rows apart; the id is left for Append to fill in.
TransitRow Transit(const std::string& card, Time received, const std::string& line = "door-a") {
    TransitRow t;
    t.host = "gate-host";
    t.line = line;
    t.terminal = 7;
    t.fields = {"8", "1", card, "1", "201226", "101500", "5"};
    t.received = received;
    return t;
}

// Runs one of the program's store commands; its exit status, with what it
// wrote on stdout and stderr.
struct Ran {
    int status = 0;
    std::string out, err;
};
// Both streams write into memory that open_memstream allocates and grows, so a test can compare
// the output exactly without files.
Ran RunCommand(const service::StoreInvocation& o) {
    Ran ran;
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    ran.status = service::RunStoreCommand(o, out, err);
    // The streams must be closed before the buffers are read: only a flush or close brings the
    // pointers and sizes up to date.
    std::fclose(out);
    std::fclose(err);
    // Copied by size, not up to a NUL, and before the buffers are freed; they come from malloc and
    // belong to the caller.
    ran.out.assign(outText, outSize);
    ran.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return ran;
}

class StoreTest : public testing::EngineSuite {
protected:
    // Reads from Time{} with no end, so it sees the rows in the order the store hands them out; a
    // row received before Time{} would be missed.
    std::vector<TransitRow> All(Store& store) {
        std::vector<TransitRow> rows;
        store.Transits(Time{}, std::nullopt, [&](const TransitRow& r) { rows.push_back(r); });
        return rows;
    }
};

TEST_P(StoreTest, KeepsATransitAsTheTerminalSentIt) {
    auto store = engine_->Open();
    // A store just opened has run the built-in migrations up to the last one.
    EXPECT_EQ(store->SchemaVersion(), BuiltInMigrations().back().version);
    // The odd microseconds show that the time is kept to the microsecond: the row read back must
    // compare equal, not merely close.
    TransitRow first = Transit("4711", At("2026-12-20T10:15:01Z") + 123456us);
    // A Latin-1 display text read as UTF-8, and a field of the most a terminal
    // field holds.
    first.fields[6] = "\xC3\x91"
                      "and\xC3\xBA";
    first.fields[2] = "1234567890123456789";
    first.possibleRepeat = true;
    store->Append(first);
    TransitRow other = Transit("4712", At("2026-12-20T10:15:02Z"), "door-b");
    store->Append(other);
    EXPECT_GT(other.id, first.id);

    // The row on door-b was stored later, yet the first is expected: the last transit is looked up
    // by host, line and terminal together. A change of terminal or host alone finds nothing.
    const auto last = store->LastTransit("gate-host", "door-a", 7);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, first.id);
    EXPECT_EQ(last->fields, first.fields);
    EXPECT_EQ(last->received, first.received);
    EXPECT_TRUE(last->possibleRepeat);
    EXPECT_FALSE(store->LastTransit("gate-host", "door-a", 8));
    EXPECT_FALSE(store->LastTransit("other-host", "door-a", 7));

    const auto rows = All(*store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].line, "door-b");
    EXPECT_FALSE(rows[1].possibleRepeat);
}

TEST_P(StoreTest, ExportsTheTransitsOfATimeWindow) {
    auto store = engine_->Open();
    const Time t0 = At("2026-12-20T10:00:00Z");
    // Rows 100 to 103 are received at 10:00, 11:00, 12:00 and 13:00.
    for (int i = 0; i < 4; ++i) {
        TransitRow t = Transit(std::to_string(100 + i), t0 + i * 1h);
        store->Append(t);
    }
    std::vector<std::string> cards;
    // The window takes its start and leaves out its end: from 11:00 until 13:00 gives 101 and 102,
    // not 103.
    store->Transits(t0 + 1h, t0 + 3h, [&](const TransitRow& r) { cards.push_back(r.fields[2]); });
    EXPECT_EQ(cards, (std::vector<std::string>{"101", "102"}));
    cards.clear();
    // One microsecond past 12:00 is enough to leave out 102, so the bound is not rounded to
    // seconds.
    store->Transits(t0 + 2h + 1us, std::nullopt,
                    [&](const TransitRow& r) { cards.push_back(r.fields[2]); });
    EXPECT_EQ(cards, (std::vector<std::string>{"103"}));
}

// A page of a window: the rows after an id, at most a limit, as the API pages
// through transits and decisions; the store reads no more than asked.
TEST_P(StoreTest, ReadsAPageOfAWindowAfterAnIdUpToItsLimit) {
    auto store = engine_->Open();
    const Time t0 = At("2026-12-20T10:00:00Z");
    std::vector<std::int64_t> transitIds, decisionIds;
    for (int i = 0; i < 6; ++i) {
        TransitRow t = Transit(std::to_string(100 + i), t0 + i * 1h);
        store->Append(t);
        transitIds.push_back(t.id);
        store->RecordDecision({"gate-host", "door-a", 7, 100 + i, Outcome::admitted, t0 + i * 1h});
    }
    // RecordDecision does not hand back an id as Append does, so the ids are read from the store
    // afterwards.
    store->Decisions(Time{}, std::nullopt,
                     [&](const DecisionRow& d) { decisionIds.push_back(d.id); });
    // Fatal, because the cases below index this vector by row.
    ASSERT_EQ(decisionIds.size(), 6u);
    struct Case {
        const char* what;
        int afterIndex; // the row after which the page starts; -1 for the first
        // 0 stands for no limit, not for no rows.
        std::size_t limit;
        std::optional<Time> until;
        std::vector<int> cards;
    };
    // The last case has both bounds at work: after row 0 come 101 and later, and the end at t0 +
    // 3h leaves out 103, so two rows come back although ten were allowed.
    const Case cases[] = {
        {"the first page", -1, 2, std::nullopt, {100, 101}},
        {"the page after the second row", 1, 2, std::nullopt, {102, 103}},
        {"the last page, shorter", 3, 5, std::nullopt, {104, 105}},
        {"after the last row", 5, 2, std::nullopt, {}},
        {"no limit", 2, 0, std::nullopt, {103, 104, 105}},
        {"a window that ends first", 0, 10, t0 + 3h, {101, 102}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<int> transits, decisions;
        // An after of 0 starts at the first row, as a real id is greater than 0.
        RowWindow w{t0, k.until, k.afterIndex < 0 ? 0 : transitIds[k.afterIndex], k.limit};
        store->Transits(w,
                        [&](const TransitRow& r) { transits.push_back(std::stoi(r.fields[2])); });
        // Transits and decisions have ids of their own, so the same window is used again with the
        // id of the decision at that index.
        w.after = k.afterIndex < 0 ? 0 : decisionIds[k.afterIndex];
        store->Decisions(
            w, [&](const DecisionRow& d) { decisions.push_back(static_cast<int>(d.card)); });
        EXPECT_EQ(transits, k.cards);
        EXPECT_EQ(decisions, k.cards);
    }
}

// Decisions read back by time window, in the order taken, each with its
// outcome and an id that grows (the API pages on with it).
TEST_P(StoreTest, ReadsTheDecisionsOfATimeWindowInOrder) {
    auto store = engine_->Open();
    const Time t0 = At("2026-12-20T10:00:00Z");
    const Outcome outcomes[] = {Outcome::admitted, Outcome::not_listed, Outcome::expired,
                                Outcome::store_failed};
    // One decision an hour from 10:00, each with another outcome, so a row mixed up with its
    // neighbour would show.
    for (int i = 0; i < 4; ++i)
        store->RecordDecision({"gate-host", "door-a", 7, 100 + i, outcomes[i], t0 + i * 1h});
    std::vector<DecisionRow> rows;
    // Takes the start and leaves out the end, as for transits: cards 101 and 102 of the four.
    store->Decisions(t0 + 1h, t0 + 3h, [&](const DecisionRow& d) { rows.push_back(d); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].card, 101);
    EXPECT_EQ(rows[0].outcome, Outcome::not_listed);
    EXPECT_EQ(rows[0].decided, t0 + 1h);
    EXPECT_EQ(rows[0].host, "gate-host");
    EXPECT_EQ(rows[0].line, "door-a");
    EXPECT_EQ(rows[0].terminal, 7);
    EXPECT_EQ(rows[1].outcome, Outcome::expired);
    EXPECT_GT(rows[1].id, rows[0].id);
    rows.clear();
    store->Decisions(Time{}, std::nullopt, [&](const DecisionRow& d) { rows.push_back(d); });
    ASSERT_EQ(rows.size(), 4u);
    // A decision taken without a readable list is kept under its own outcome too and comes back as
    // such.
    EXPECT_EQ(rows[3].outcome, Outcome::store_failed);
}

TEST_P(StoreTest, AFailedWriteStoresNothingAndTheStoreComesBack) {
    auto store = engine_->Open();
    TransitRow before = Transit("1", At("2026-12-20T10:00:00Z"));
    store->Append(before);
    engine_->Break();
    TransitRow lost = Transit("2", At("2026-12-20T10:00:01Z"));
    // Tried twice, since the second attempt meets a store object that has already failed once; it
    // too must throw and not appear to succeed.
    EXPECT_THROW(store->Append(lost), Failure);
    EXPECT_THROW(store->Append(lost), Failure);
    engine_->Repair();
    // The same card and time as the lost row, written through the same store object, which must
    // recover without being opened again. Two rows in all then prove that neither failed attempt
    // left one behind.
    TransitRow after = Transit("2", At("2026-12-20T10:00:01Z"));
    store->Append(after);
    const auto rows = All(*store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fields[2], "1");
    EXPECT_EQ(rows[1].fields[2], "2");
}

TEST_P(StoreTest, AnAllowListChangeIsSeenAtOnceByAnotherConnection) {
    // Two stores opened on the same data: one reads while the other changes the list, so a list
    // cached in the reader would fail the checks below.
    auto service = engine_->Open();
    auto command = engine_->Open();
    EXPECT_FALSE(service->FindCard(4711));

    AllowedCard card;
    card.code = 4711;
    card.TPR = 5;
    card.PNR = 3;
    card.message = "Bienvenido";
    card.note = "front desk";
    // With false the cards are added to the list, and one already listed is overwritten; with
    // true, further down, the cards given become the whole list.
    command->PutCards({card}, false);
    auto found = service->FindCard(4711);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->TPR, 5);
    EXPECT_EQ(found->message, "Bienvenido");
    EXPECT_EQ(found->note, "front desk");

    card.message = "Hola";
    AllowedCard big;
    big.code = 4294972007; // 4711 + 2^32: cut to 32 bits it would replace 4711
    command->PutCards({card, big}, false);
    EXPECT_EQ(service->FindCard(4711)->message, "Hola");
    EXPECT_TRUE(service->FindCard(4294972007));

    // The result tells whether the card was listed: true the first time, false once it is gone.
    EXPECT_TRUE(command->RemoveCard(4711));
    EXPECT_FALSE(command->RemoveCard(4711));
    EXPECT_FALSE(service->FindCard(4711));

    AllowedCard only;
    only.code = 1;
    // The card 4294972007 is still listed at this point, so a single card left shows that the
    // replacement removed what it did not name.
    command->PutCards({only}, true);
    const auto cards = service->Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].code, 1);
}

TEST_P(StoreTest, ValidityWindowsAsStored) {
    auto store = engine_->Open();
    const Time from = At("2026-12-01T08:00:00Z");
    // The half second checks that the end is stored with its fraction; cut to whole seconds, the
    // case one microsecond before it would come out as expired.
    const Time until = At("2026-12-31T18:00:00Z") + 500000us;
    struct Card {
        std::int64_t code;
        std::optional<Time> from, until;
    };
    const Card cards[] = {{1, from, until}, {2, from, std::nullopt}, {3, std::nullopt, until}};
    std::vector<AllowedCard> list;
    for (const Card& c : cards) {
        AllowedCard a;
        a.code = c.code;
        a.validFrom = c.from;
        a.validUntil = c.until;
        list.push_back(a);
    }
    store->PutCards(list, true);

    struct Case {
        const char* name;
        std::int64_t code;
        Time at;
        Outcome expected;
    };
    // The window is half open: valid at `from` itself and no longer at `until`. The cases step one
    // microsecond to either side of these edges, and a missing bound is tried about ten years
    // away.
    const Case cases[] = {
        {"before the window", 1, from - 1us, Outcome::not_yet_valid},
        {"its first instant", 1, from, Outcome::admitted},
        {"its last instant", 1, until - 1us, Outcome::admitted},
        {"its end", 1, until, Outcome::expired},
        {"open end, long after", 2, from + 24h * 3650, Outcome::admitted},
        {"open end, before", 2, from - 1s, Outcome::not_yet_valid},
        {"open start, long before", 3, from - 24h * 3650, Outcome::admitted},
        {"open start, after", 3, until + 1s, Outcome::expired},
        {"not listed", 4, from, Outcome::not_listed},
    };
    // Card 4 is not in the list, so FindCard gives an empty optional, which Judge answers with
    // not_listed.
    for (const Case& c : cases)
        EXPECT_EQ(Judge(store->FindCard(c.code), c.at), c.expected) << c.name;
}

// A second step to put after the first built-in one; its name, "site", turns up in the error text
// checked below.
Migration Second(const char* sql) {
    return {2, "site", sql};
}

TEST_P(StoreTest, MigratesAnOlderSchemaOnceAndKeepsItsRows) {
    // The first built-in step alone makes a schema of version 1, the starting point for the
    // upgrade.
    const std::vector<Migration> first = {BuiltInMigrations().front()};
    {
        // Held in a block so that the store is closed before the next one opens the same data with
        // the longer list.
        auto old = engine_->Open({first});
        EXPECT_EQ(old->SchemaVersion(), 1);
        TransitRow t = Transit("4711", At("2026-12-20T10:00:00Z"));
        old->Append(t);
    }
    // The second step would fail if it ran twice (the column exists).
    const std::vector<Migration> longer = {
        first[0], Second("ALTER TABLE transits ADD COLUMN site TEXT NOT NULL DEFAULT 'main'; "
                         "CREATE TABLE sites (id {{id}}, name TEXT NOT NULL)")};
    {
        auto store = engine_->Open({longer});
        EXPECT_EQ(store->SchemaVersion(), 2);
        EXPECT_EQ(All(*store).size(), 1u);
    }
    // Opened a second time with the same list: the version already recorded must keep step 2 from
    // running again.
    auto again = engine_->Open({longer});
    EXPECT_EQ(again->SchemaVersion(), 2);
    TransitRow t = Transit("4712", At("2026-12-20T10:00:01Z"));
    again->Append(t);
    EXPECT_EQ(All(*again).size(), 2u);

    try {
        // The data is at version 2 while this list ends at 1, so opening must throw; going on
        // would work on tables this program does not know.
        engine_->Open({first});
        FAIL() << "an older program opened a newer schema";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("version 2, newer than this program's 1"),
                  std::string::npos)
            << e.what();
    }
}

TEST_P(StoreTest, AFailingMigrationChangesNothing) {
    const std::vector<Migration> first = {BuiltInMigrations().front()};
    engine_->Open({first});
    try {
        // The first statement is good and the second fails, so the step breaks off halfway, with a
        // table already created inside its transaction.
        engine_->Open({{first[0], Second("CREATE TABLE sites (name TEXT); SELECT nothing FROM "
                                         "no_such_table")}});
        FAIL() << "a broken migration was taken";
    } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("schema migration 2 (site)"), std::string::npos)
            << e.what();
    }
    // Opening with the first step alone would be refused if version 2 had been recorded, so this
    // also shows that the version was not raised.
    EXPECT_EQ(engine_->Open({first})->SchemaVersion(), 1);
    // Its first statement was rolled back: the table can be created afresh.
    EXPECT_EQ(
        engine_->Open({{first[0], Second("CREATE TABLE sites (name TEXT)")}})->SchemaVersion(), 2);
}

TEST_P(StoreTest, WritersOnSeveralConnectionsLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kEach = 15;
    engine_->Open(); // the schema, once
    std::vector<std::thread> writers;
    // One slot for each thread, sized before they start, so the threads write without a lock and
    // the vector never moves.
    std::vector<std::string> errors(kWriters);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // An exception that leaves a thread's function ends the whole program, so it is kept
            // as text and checked after the join.
            try {
                auto store = engine_->Open();
                for (int i = 0; i < kEach; ++i) {
                    // Cards are w * 100 + i with i below 15, so the writers' ranges (0 to 14, 100
                    // to 114 and so on) do not overlap and 60 different numbers are expected.
                    TransitRow t = Transit(std::to_string(w * 100 + i), At("2026-12-20T10:00:00Z"),
                                           "line-" + std::to_string(w));
                    store->Append(t);
                }
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(w)] = e.what();
            }
        });
    // Joined before the errors are read; until then the threads may still write them.
    for (auto& t : writers)
        t.join();
    for (const auto& e : errors)
        EXPECT_EQ(e, "");
    auto store = engine_->Open();
    const auto rows = All(*store);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kWriters * kEach));
    std::set<std::string> cards;
    for (const auto& r : rows)
        cards.insert(r.fields[2]);
    // As many different cards as rows: none was stored twice in place of another.
    EXPECT_EQ(cards.size(), rows.size());
}

TEST_P(StoreTest, SummariesCountTheDayAndStatesKeepTheLatest) {
    auto store = engine_->Open();
    const Time day = At("2026-12-20T00:00:00Z");
    TransitRow yesterday = Transit("1", day - 1h);
    store->Append(yesterday);
    TransitRow today = Transit("2", day + 1h);
    store->Append(today);
    // For terminal 7 this day has one admitted and two refused, as expired and not_listed both
    // count as refusals. The admitted decision two hours before the day must not be added.
    for (Outcome o : {Outcome::admitted, Outcome::expired, Outcome::not_listed})
        store->RecordDecision({"gate-host", "door-a", 7, 4711, o, day + 2h});
    store->RecordDecision({"gate-host", "door-a", 7, 4711, Outcome::admitted, day - 2h});
    // Terminal 9 has a decision but no transit: it still gets a summary, with 0 transits and no
    // last row.
    store->RecordDecision({"gate-host", "door-a", 9, 4711, Outcome::not_listed, day + 2h});

    const auto summaries = store->Summaries(day);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].terminal, 7);
    EXPECT_EQ(summaries[0].transits, 1);
    EXPECT_EQ(summaries[0].admitted, 1);
    EXPECT_EQ(summaries[0].refused, 2);
    ASSERT_TRUE(summaries[0].last);
    EXPECT_EQ(summaries[0].last->fields[2], "2");
    EXPECT_EQ(summaries[1].terminal, 9);
    EXPECT_EQ(summaries[1].transits, 0);
    EXPECT_EQ(summaries[1].refused, 1);
    EXPECT_FALSE(summaries[1].last);

    store->RecordState({"gate-host", "door-a", kLineItself, true, day, ""});
    store->RecordState({"gate-host", "door-a", 7, true, day, ""});
    // The second state for terminal 7 takes the place of the first, so two rows remain: the line's
    // own, listed first, and the terminal's latest.
    store->RecordState({"gate-host", "door-a", 7, false, day + 3h, "timeout"});
    const auto states = store->States();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].terminal, kLineItself);
    EXPECT_TRUE(states[0].up);
    EXPECT_FALSE(states[1].up);
    EXPECT_EQ(states[1].since, day + 3h);
    EXPECT_EQ(states[1].detail, "timeout");
}

// `transits export` reads the store a page at a time: a window over several
// pages gives every row in it once, in the order stored, whatever the page
// boundaries (one cut by --since, one ending on a full page).
TEST_P(StoreTest, AnExportOfSeveralPagesGivesEveryRowOnceInOrder) {
    constexpr int kStored = 2500; // two full pages of the export's and a part
    const Time start = At("2026-12-20T00:00:00Z");
    {
        auto store = engine_->Open();
        for (int i = 0; i < kStored; ++i) {
            // One row a second, each with its index as the card, so a time in the cases below
            // translates straight into a row number.
            TransitRow row = Transit(std::to_string(i), start + std::chrono::seconds(i));
            store->Append(row);
        }
    }
    struct Case {
        const char* name;
        const char* since;
        const char* until;
        int first, count;
    };
    // 00:20:00 is 1200 s after the start, so that export begins at row 1200 and gives 1300.
    // 00:33:20 is 2000 s after it and, as the end is left out, gives rows 0 to 1999: exactly full
    // pages, after which no row may follow.
    const Case cases[] = {
        {"everything", "", "", 0, kStored},
        {"since a row of the second page", "2026-12-20T00:20:00Z", "", 1200, kStored - 1200},
        {"until the end of the second page", "", "2026-12-20T00:33:20Z", 0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service::StoreInvocation o;
        o.what = service::StoreInvocation::What::transits_export;
        o.store = engine_->Location();
        o.format = "jsonl";
        o.since = c.since;
        o.until = c.until;
        const Ran ran = RunCommand(o);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::istringstream lines(ran.out);

        std::vector<std::string> cards;
        std::int64_t lastId = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto row = nlohmann::json::parse(line);
            // Ids that strictly grow rule out a row repeated at a page boundary; the comparison of
            // the cards further down rules out one left out.
            EXPECT_GT(row["id"].get<std::int64_t>(), lastId) << line;
            lastId = row["id"].get<std::int64_t>();
            cards.push_back(row["CDT"].get<std::string>());
        }
        std::vector<std::string> expected;
        for (int i = c.first; i < c.first + c.count; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(cards, expected);
    }
}

TEST_P(StoreTest, DatesOfEveryYearFromOneToNineThousandNineHundredNinetyNineAreKeptExactly) {
    using What = service::StoreInvocation::What;
    // The engine's name is part of the path, so the runs on different engines do not write over
    // each other's file.
    const std::string csv = ::testing::TempDir() + "px3700-dates-" + GetParam() + ".csv";
    std::FILE* f = std::fopen(csv.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("4711,0,0,a,,9999-12-31\n"
               "4712,0,0,b,0001-01-01Z,0001-12-31Z\n"
               "4713,0,0,c,9999-12-31T00:00Z,\n",
               f);
    std::fclose(f);
    service::StoreInvocation o;
    o.store = engine_->Location();
    o.what = What::allow_import;
    o.file = csv;
    Ran ran = RunCommand(o);
    // Removed before the status is checked, so a failed import leaves no file behind.
    std::remove(csv.c_str());
    ASSERT_EQ(ran.status, 0) << ran.err;
    // The same invocation is used again with another command, the store's location staying as set;
    // card 4714 thus goes in by the command line and not by a file.
    o.what = What::allow_add;
    o.card = 4714;
    o.validUntil = "9999-12-30T12:00Z";
    ran = RunCommand(o);
    ASSERT_EQ(ran.status, 0) << ran.err;

    auto store = engine_->Open();
    const Time now = std::chrono::system_clock::now();
    struct Case {
        std::int64_t card;
        Outcome now;
        std::optional<Time> from, until;
    };
    using std::chrono::seconds;
    // The seconds count from 1970 in UTC. -62135596800 is the start of 0001-01-01; -62104060800 is
    // 365 days later, the start of year 2, as an end date keeps its whole day. 253402214400 is the
    // start of 9999-12-31, and 253402171200, half a day earlier, is noon on 9999-12-30.
    const Case cases[] = {
        // The end of 9999-12-31, local time: past every time kept in UTC or
        // west of it (no end), kept exactly east of it.
        {4711, Outcome::admitted, std::nullopt,
         StoredUpperBound(ParseUserTime("9999-12-31", true))},
        {4712, Outcome::expired, Time(seconds(-62135596800)), Time(seconds(-62104060800))},
        {4713, Outcome::not_yet_valid, Time(seconds(253402214400)), std::nullopt},
        {4714, Outcome::admitted, std::nullopt, Time(seconds(253402171200))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const auto card = store->FindCard(c.card);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->validFrom, c.from);
        EXPECT_EQ(card->validUntil, c.until);
        EXPECT_EQ(Judge(card, now), c.now);
    }
    // The edges hold in the last days of 9999 as well: valid from the first instant, expired at
    // the end itself.
    EXPECT_EQ(Judge(store->FindCard(4713), Time(seconds(253402214400))), Outcome::admitted);
    EXPECT_EQ(Judge(store->FindCard(4714), Time(seconds(253402171200))), Outcome::expired);

    TransitRow row = Transit("4711", now);
    store->Append(row);
    struct Window {
        const char* since;
        const char* until;
        std::size_t rows;
    };
    // The store holds one transit, received now: a window from the end of 9999 misses it, one over
    // all the years finds it, and one that ends with year 1 begins misses it.
    const Window windows[] = {
        {"9999-12-31", "", 0},
        {"0001-01-01", "9999-12-31", 1},
        {"", "0001-01-01", 0},
    };
    o.what = What::transits_export;
    o.format = "jsonl";
    for (const Window& w : windows) {
        SCOPED_TRACE(std::string(w.since) + " to " + w.until);
        o.since = w.since;
        o.until = w.until;
        ran = RunCommand(o);
        ASSERT_EQ(ran.status, 0) << ran.err;
        // In this format each row is one line, so the newlines count the rows.
        EXPECT_EQ(static_cast<std::size_t>(std::count(ran.out.begin(), ran.out.end(), '\n')),
                  w.rows);
    }
}

TEST_P(StoreTest, AReplacementThatListsNoCardEmptiesTheListOnlyWhenSaidSo) {
    struct Case {
        const char* name;
        const char* file;
        bool replace, allowEmpty;
        int status;
        std::size_t left; // of the one card listed before
    };
    // A replacement without cards ends with status 2 and leaves the listed card alone, whether the
    // file is empty or holds just a header and a # line. Adding nothing is no error, and only
    // allowEmpty lets the replacement clear the list.
    const Case cases[] = {
        {"empty, replacing", "", true, false, 2, 1},
        {"only the header, replacing", "card,TPR,PNR,message\n# none yet\n", true, false, 2, 1},
        {"empty, adding", "", false, false, 0, 1},
        {"empty, replacing, said so", "", true, true, 0, 0},
    };
    const std::string csv = ::testing::TempDir() + "px3700-empty-" + GetParam() + ".csv";
    auto store = engine_->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllowedCard listed;
        listed.code = 4711;
        // Puts the list back to this one card, so that no case depends on what the one before it
        // left.
        store->PutCards({listed}, true);
        std::FILE* f = std::fopen(csv.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(c.file, f);
        std::fclose(f);
        service::StoreInvocation o;
        o.what = service::StoreInvocation::What::allow_import;
        o.store = engine_->Location();
        o.file = csv;
        o.replace = c.replace;
        o.allowEmpty = c.allowEmpty;
        const Ran ran = RunCommand(o);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        if (c.status == 2) {
            EXPECT_EQ(ran.err, "px3700: allow import --replace: " + csv +
                                   " lists no card (every card would be refused); give "
                                   "--allow-empty as well to empty the allow list\n");
        }
        // Read through the store opened before the command ran, so it also shows that the
        // command's change, or its absence, is seen from another connection.
        EXPECT_EQ(store->Cards().size(), c.left);
    }
    std::remove(csv.c_str());
}

// Runs each TEST_P above once for every engine in AllEngines(); EngineName supplies the ending of
// the test names.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, testing::AllEngines(), testing::EngineName);

} // namespace
} // namespace px3700::store
