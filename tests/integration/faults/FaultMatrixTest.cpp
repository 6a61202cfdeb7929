// The fault matrix: what the host engine's poller does with each fault of a line,
// over a pseudo-terminal against the simulator, and what the component does with
// the same faults on simulated time. One table; every row polls a
// terminal holding two transits while its fault strikes, and checks
//   - what the host sees in the round the fault strikes (an event and its kind),
//   - that every round returned within the time-outs of the exchanges it made,
//   - that nothing stored was lost: both transits are in the store in order, each
//     at least once, any extra copy flagged as a possible repeat of the record
//     before it, and none is left on the terminal,
//   - and that an exchange on the healthy line afterwards succeeds.
// The line is opened through a symlink, so that after a hang-up a new simulator
// can take the same path, as a USB adapter comes back under its name.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Px3700.h"
#include "ScriptedLine.h"
#include "SimulatedLine.h"
#include "TempFolder.h"
#include "px3700/host/Host.h"
#include "px3700/sim/Line.h"
#include "px3700/sim/Scenario.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/wire/Limits.h"

namespace {

using namespace px3700;
using host::Errc;
using px3700::testing::SimulatedLine;

constexpr char kTransits[] = R"("transits": [
    {"FGT": "8", "TPT": "1", "CDT": "1001", "O": "1", "DTT": "020625", "CTT": "080000", "ETT": "0"},
    {"FGT": "0", "TPT": "1", "CDT": "1002", "O": "2", "DTT": "020625", "CTT": "080100", "ETT": "0"}])";
const std::vector<std::string> kStoredCards = {"1001", "1002"};
constexpr int kRounds = 12; // far more than any row needs to store both transits
constexpr std::chrono::milliseconds kLongReplyTimeout{20000};

// What the host sees in the round the fault strikes.
enum class Seen {
    Stored,      // the transit is stored (and "U" sent)
    Fault,       // a failed exchange of a terminal that stays up
    Down,        // the terminal is marked down, asked again after its back-off
    LineLost,    // the line is lost: closed, terminals down, reopened later
    StoreFailed, // the store refused: no "U", the transit stays on the terminal
};

// How the fault is made besides the terminal's fault in the scenario.
enum class Action {
    None,
    HangUpBetweenRounds, // the simulator goes away after the first round
    HangUpMidExchange,   // the simulator goes away once the poll has reached it
    DiskFull,            // the store's first append fails as a full disk does
};

struct Row {
    const char* name;
    const char* fault; // the terminal's "fault", or "" for none
    Action action;
    Seen seen;
    Errc code;   // the kind of error seen (unused for Stored)
    bool repeat; // a copy of a transit reaches the host again (flagged by the poller)
    // What the component's poll leaves in the caller's buffer when the fault
    // strikes (its beginning), or null where the row is the host engine's alone.
    const char* componentSees;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

struct Record {
    std::string card;
    bool possibleRepeat;
};

// A store that keeps what it is given, and fails as a full disk would when told.
class Store final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        if (failNext) {
            failNext = false;
            host::Error e;
            e.code = Errc::store_failed;
            e.reason = ENOSPC;
            return e;
        }
        records.push_back({std::string(t.fields[2].view()), t.possibleRepeat});
        return host::StoredTransit{};
    }
    bool failNext = false;
    std::vector<Record> records;
};

class Admit final : public host::Decider {
public:
    host::Verdict Decide(const host::CardRequest&) noexcept override { return {}; }
};

// The first thing each round reported, in order.
class Events final : public host::PollerEvents {
public:
    void TransitStored(const host::Transit&, const host::StoredTransit&,
                       const host::Status&) noexcept override {
        Note(Seen::Stored, Errc::timeout);
    }
    void StoreFailed(const host::Transit&, const host::Error& e) noexcept override {
        Note(Seen::StoreFailed, e.code);
    }
    void TerminalDown(int, const host::Error& e, std::chrono::milliseconds) noexcept override {
        Note(Seen::Down, e.code);
    }
    void Fault(int, const host::Error& e) noexcept override { Note(Seen::Fault, e.code); }
    void LineLost(const host::Error& e, std::chrono::milliseconds) noexcept override {
        Note(Seen::LineLost, e.code);
    }
    void LineBack() noexcept override { ++linesBack; }

    void NewRound() { first.reset(); }
    std::optional<std::pair<Seen, Errc>> first;
    int linesBack = 0;

private:
    void Note(Seen seen, Errc code) {
        if (!first)
            first = {seen, code};
    }
};

// A temporary folder holding the symlink the host opens.
class Folder {
public:
    std::string Link() const { return folder_.In("line"); }
    void PointAt(const std::string& target) const {
        unlink(Link().c_str());
        EXPECT_EQ(symlink(target.c_str(), Link().c_str()), 0);
    }
    // Before a simulator goes away: its pseudo-terminal's number is free again at
    // once and another test's simulator may take it, so the host must find no path
    // until this test's next simulator is there.
    void PointAtNothing() const { unlink(Link().c_str()); }

private:
    px3700::testing::TempFolder folder_{"px3700-faults"};
};

std::string Scenario(const char* fault) {
    std::string terminal = std::string(R"({"number": 1, )") + kTransits;
    if (fault[0] != '\0')
        terminal += std::string(R"(, "fault": )") + fault;
    return R"({"terminals": [)" + terminal + "}]}";
}

// The longest a round may take: each exchange waits at most the reply time-out
// and then the inter-byte time-out for every byte of the longest reply.
std::chrono::milliseconds RoundBound(const host::Line& line, std::size_t exchanges) {
    return (line.ReplyTimeout() + line.InterByteTimeout() * px3700::wire::kMaxReplyBytes) *
           static_cast<long>(exchanges == 0 ? 1 : exchanges);
}

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, TheHostSeesTheFaultLosesNothingAndGoesOn) {
    const Row& row = GetParam();
    Folder folder;
    auto sim = std::make_unique<SimulatedLine>(Scenario(row.fault));
    folder.PointAt(sim->Path());
    host::LineOptions lineOptions;
    // A hang-up mid-exchange must end the wait at once, not when the reply
    // time-out runs out: a long time-out tells the two apart, and leaves the
    // simulator time to go away under a loaded machine.
    if (row.action == Action::HangUpMidExchange)
        lineOptions.replyTimeout = kLongReplyTimeout;
    auto opened = host::Line::Open(folder.Link(), lineOptions);
    ASSERT_TRUE(opened.ok()) << opened.error().what();
    host::Line line = std::move(opened).value();
    std::size_t exchanges = 0;
    line.SetTrace([&exchanges](const host::TraceEvent& e) {
        if (e.direction == host::Direction::to_terminal)
            ++exchanges;
    });

    Store store;
    store.failNext = row.action == Action::DiskFull;
    Admit decider;
    Events events;
    host::PollerOptions options;
    options.backoffFirst = std::chrono::milliseconds(1);
    options.backoffMax = std::chrono::milliseconds(1);
    options.reopenFirst = std::chrono::milliseconds(1);
    options.reopenMax = std::chrono::milliseconds(1);
    host::Poller poller(line, {1}, store, decider, options, &events);

    // The simulator goes away as soon as the poll has reached it: the host is then
    // waiting for the reply (the terminal is silenced, so none comes).
    std::atomic<bool> hungUp{false};
    std::thread cutter;
    if (row.action == Action::HangUpMidExchange) {
        cutter = std::thread([&] {
            while (sim->Received().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            folder.PointAtNothing();
            sim.reset();
            hungUp = true;
        });
    }

    std::string state; // the terminals' state when the simulator went away
    for (int round = 0; round < kRounds; ++round) {
        events.NewRound();
        exchanges = 0;
        const auto start = std::chrono::steady_clock::now();
        poller.Round();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LE(took, RoundBound(line, exchanges)) << "round " << round;
        if (round == 0) {
            if (cutter.joinable())
                cutter.join();
            ASSERT_TRUE(events.first) << "the first round reported nothing";
            EXPECT_EQ(events.first->first, row.seen);
            if (row.seen != Seen::Stored) {
                EXPECT_EQ(events.first->second, row.code);
            }
            if (row.action == Action::DiskFull) {
                EXPECT_EQ(sim->With([](px3700::sim::Line& l) { return l.At(1).transits.size(); }),
                          2u)
                    << "a transit the store refused was acknowledged";
            }
        }
        // A hang-up: the simulator comes back with the terminals as they were,
        // under the same path, after one round without it.
        if (round == 0 && row.action == Action::HangUpBetweenRounds) {
            state = sim->With([](px3700::sim::Line& l) {
                l.At(1).fault.reset();
                return px3700::sim::SaveScenario(l);
            });
            folder.PointAtNothing();
            sim.reset();
        } else if (round == 0 && row.action == Action::HangUpMidExchange) {
            ASSERT_TRUE(hungUp);
            state = Scenario("");
        } else if (!sim) {
            sim = std::make_unique<SimulatedLine>(state);
            folder.PointAt(sim->Path());
        }
        if (sim && store.records.size() >= kStoredCards.size() &&
            sim->With([](px3700::sim::Line& l) { return l.At(1).transits.empty(); }))
            break;
    }
    ASSERT_TRUE(sim);
    if (row.action == Action::HangUpBetweenRounds || row.action == Action::HangUpMidExchange) {
        EXPECT_GE(events.linesBack, 1) << "the line was not reopened";
    }

    // Nothing lost: both transits, in order; a copy only flagged and right after
    // its original (the way a reader drops repeats).
    std::vector<std::string> distinct;
    int flagged = 0;
    for (const Record& r : store.records) {
        if (r.possibleRepeat && !distinct.empty() && distinct.back() == r.card) {
            ++flagged;
            continue;
        }
        EXPECT_FALSE(r.possibleRepeat) << r.card << " flagged but not a copy";
        distinct.push_back(r.card);
    }
    EXPECT_EQ(distinct, kStoredCards);
    EXPECT_EQ(flagged > 0, row.repeat) << flagged << " flagged copies";
    EXPECT_EQ(sim->With([](px3700::sim::Line& l) { return l.At(1).transits.size(); }), 0u)
        << "a stored transit is still on the terminal";

    // The healthy line answers.
    sim->With([](px3700::sim::Line& l) { l.At(1).fault.reset(); });
    auto reply = host::Poll(line, 1);
    ASSERT_TRUE(reply.ok()) << reply.error().what();
    EXPECT_EQ(reply->code(), 'R');
}

const Row kRows[] = {
    Row{"sound", "", Action::None, Seen::Stored, Errc::timeout, false, "L001:X"},
    Row{"silence", R"({"kind": "silence", "remaining": 1})", Action::None, Seen::Down,
        Errc::timeout, false, "ERROR: Respuesta fuera de tiempo"},
    Row{"cut_reply", R"({"kind": "cut-short", "remaining": 1})", Action::None, Seen::Fault,
        Errc::malformed, false, "ERROR: Respuesta de longitud incorrecta"},
    Row{"no_cr", R"({"kind": "no-cr", "remaining": 1})", Action::None, Seen::Down, Errc::timeout,
        false, "ERROR: Respuesta fuera de tiempo"},
    Row{"overlong", R"({"kind": "too-long", "remaining": 1})", Action::None, Seen::Fault,
        Errc::malformed, false, "ERROR: Respuesta de longitud incorrecta"},
    Row{"wrong_checksum", R"({"kind": "bad-checksum", "remaining": 1})", Action::None, Seen::Fault,
        Errc::malformed, false, "ERROR CHECKSUM: "},
    // The host engine skips bytes before a head; the component takes them for the
    // reply's beginning.
    Row{"noise_before", R"({"kind": "noise", "remaining": 1})", Action::None, Seen::Stored,
        Errc::timeout, false, "ERROR CHECKSUM: "},
    Row{"split_with_pauses", R"({"kind": "split", "pieces": 3, "pauseMs": 50, "remaining": 1})",
        Action::None, Seen::Stored, Errc::timeout, false, "L001:X"},
    Row{"late_reply", R"({"kind": "late", "delayMs": 400, "remaining": 1})", Action::None,
        Seen::Down, Errc::timeout, false, "L001:X"},
    // The acknowledgement's reply spoiled: the terminal took the "U" (or, when
    // silenced, did not); either way nothing is lost, and a transit sent again
    // is stored again, flagged.
    Row{"ack_reply_cut", R"({"kind": "cut-short", "after": 1, "remaining": 1})", Action::None,
        Seen::Stored, Errc::timeout, false, "ERROR: Respuesta de longitud incorrecta"},
    Row{"ack_reply_wrong_checksum", R"({"kind": "bad-checksum", "after": 1, "remaining": 1})",
        Action::None, Seen::Stored, Errc::timeout, false, "ERROR CHECKSUM: "},
    Row{"ack_unheard", R"({"kind": "silence", "after": 1, "remaining": 1})", Action::None,
        Seen::Stored, Errc::timeout, true, "ERROR: Respuesta fuera de tiempo"},
    Row{"hang_up_between_rounds", "", Action::HangUpBetweenRounds, Seen::Stored, Errc::timeout,
        false, nullptr},
    Row{"hang_up_mid_exchange", R"({"kind": "silence"})", Action::HangUpMidExchange, Seen::LineLost,
        Errc::line_lost, false, nullptr},
    Row{"disk_full", "", Action::DiskFull, Seen::StoreFailed, Errc::store_failed, false, nullptr}};

INSTANTIATE_TEST_SUITE_P(Line, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

// Two and more terminals on one line, each holding two transits of its own
// (terminal n cards n001 and n002), while one of them has a fault that puts a
// reply where another terminal's exchange can meet it. Besides what the terminal
// at fault and the others see in the first round, every row checks that each
// transit is stored whole under its own terminal, in order, a copy only flagged
// and right after its original; that none is left on a terminal, so none was
// acknowledged to another; and, where the fault sends a reply under a head the
// exchange did not ask, that the exchange traced it as another terminal's.
struct MultiRow {
    const char* name;
    std::vector<int> terminals;
    int faulty;        // the terminal with the fault
    const char* fault; // its "fault" in the scenario
    Seen faultySees;   // in the first round, for the terminal at fault
    Errc code;         // the kind of error it sees (unused for Stored)
    bool crossing;     // a reply comes under the head of a terminal not asked
};

void PrintTo(const MultiRow& r, std::ostream* os) {
    *os << r.name;
}

// The seven fields of a transit of terminal n, its card n001 or n002.
std::string TransitFields(int n, int which) {
    return std::to_string(which == 1 ? 8 : 0) + ",1," + std::to_string(n * 1000 + which) + "," +
           std::to_string(which) + ",020625,08" + std::to_string(n) + std::to_string(which) +
           "00,0";
}

std::string MultiScenario(const MultiRow& row) {
    std::string terminals;
    for (int n : row.terminals) {
        if (!terminals.empty())
            terminals += ", ";
        terminals += R"({"number": )" + std::to_string(n) + R"(, "transits": [)";
        for (int which : {1, 2}) {
            const std::string f = TransitFields(n, which);
            std::vector<std::string> v;
            for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
                comma = f.find(',', at);
                v.push_back(f.substr(at, comma == std::string::npos ? comma : comma - at));
            }
            terminals += std::string(which == 2 ? ", " : "") + R"({"FGT": ")" + v[0] +
                         R"(", "TPT": ")" + v[1] + R"(", "CDT": ")" + v[2] + R"(", "O": ")" + v[3] +
                         R"(", "DTT": ")" + v[4] + R"(", "CTT": ")" + v[5] + R"(", "ETT": ")" +
                         v[6] + R"("})";
        }
        terminals += "]";
        if (n == row.faulty)
            terminals += std::string(R"(, "fault": )") + row.fault;
        terminals += "}";
    }
    return R"({"terminals": [)" + terminals + "]}";
}

// Every transit the store took, with its terminal and all seven fields.
class WholeStore final : public host::TransitStore {
public:
    host::Result<host::StoredTransit> Append(const host::Transit& t) noexcept override {
        std::string fields;
        for (const auto& f : t.fields)
            fields += (fields.empty() ? "" : ",") + std::string(f.view());
        records[t.terminal].push_back({fields, t.possibleRepeat});
        return host::StoredTransit{};
    }
    std::map<int, std::vector<Record>> records; // card: the seven fields
};

// What each terminal saw first in a round.
class FirstOfEach final : public host::PollerEvents {
public:
    void TransitStored(const host::Transit& t, const host::StoredTransit&,
                       const host::Status&) noexcept override {
        Note(t.terminal, Seen::Stored, Errc::timeout);
    }
    void TerminalDown(int n, const host::Error& e, std::chrono::milliseconds) noexcept override {
        Note(n, Seen::Down, e.code);
    }
    void Fault(int n, const host::Error& e) noexcept override { Note(n, Seen::Fault, e.code); }
    std::map<int, std::pair<Seen, Errc>> first;

private:
    void Note(int n, Seen seen, Errc code) { first.emplace(n, std::make_pair(seen, code)); }
};

class MultiTerminalFaultMatrix : public ::testing::TestWithParam<MultiRow> {};

TEST_P(MultiTerminalFaultMatrix, NoTerminalTakesAnothersReplyAndNothingIsLost) {
    const MultiRow& row = GetParam();
    SimulatedLine sim(MultiScenario(row));
    auto opened = host::Line::Open(sim.Path());
    ASSERT_TRUE(opened.ok()) << opened.error().what();
    host::Line line = std::move(opened).value();
    std::size_t exchanges = 0;
    int crossings = 0;
    line.SetTrace([&](const host::TraceEvent& e) {
        if (e.direction == host::Direction::to_terminal)
            ++exchanges;
        if (e.fault == Errc::wrong_terminal)
            ++crossings;
    });
    WholeStore store;
    Admit decider;
    FirstOfEach events;
    host::PollerOptions options;
    options.backoffFirst = std::chrono::milliseconds(1);
    options.backoffMax = std::chrono::milliseconds(1);
    // Rounds no faster than the back-off, so that a terminal backing off is due
    // again at the next round while the others keep the rounds going.
    options.roundInterval = std::chrono::milliseconds(2);
    host::Poller poller(line, row.terminals, store, decider, options, &events);

    const auto allStored = [&] {
        for (int n : row.terminals)
            if (store.records[n].size() < 2)
                return false;
        return sim.With([](px3700::sim::Line& l) {
            for (const auto& [number, terminal] : l.terminals)
                if (!terminal.transits.empty())
                    return false;
            return true;
        });
    };
    for (int round = 0; round < kRounds && !(round > 0 && allStored()); ++round) {
        exchanges = 0;
        const auto start = std::chrono::steady_clock::now();
        poller.Round();
        EXPECT_LE(std::chrono::steady_clock::now() - start, RoundBound(line, exchanges))
            << "round " << round;
        if (round == 0) {
            for (int n : row.terminals) {
                ASSERT_EQ(events.first.count(n), 1u) << "terminal " << n << " saw nothing";
                const auto [seen, code] = events.first[n];
                EXPECT_EQ(seen, n == row.faulty ? row.faultySees : Seen::Stored)
                    << "terminal " << n;
                if (n == row.faulty && row.faultySees != Seen::Stored) {
                    EXPECT_EQ(code, row.code) << "terminal " << n;
                }
            }
        }
    }
    EXPECT_EQ(crossings > 0, row.crossing) << crossings << " replies of another terminal";

    for (int n : row.terminals) {
        std::vector<std::string> distinct;
        for (const Record& r : store.records[n]) {
            if (r.possibleRepeat && !distinct.empty() && distinct.back() == r.card)
                continue;
            EXPECT_FALSE(r.possibleRepeat) << r.card << " flagged but not a copy";
            distinct.push_back(r.card);
        }
        EXPECT_EQ(distinct, (std::vector<std::string>{TransitFields(n, 1), TransitFields(n, 2)}))
            << "terminal " << n;
    }
    EXPECT_EQ(store.records.size(), row.terminals.size())
        << "a transit under a terminal not polled";
    sim.With([](px3700::sim::Line& l) {
        for (const auto& [number, terminal] : l.terminals)
            EXPECT_TRUE(terminal.transits.empty()) << "terminal " << number << " kept a transit";
    });
}

const MultiRow kMultiRows[] = {
    // Terminal 1 answers after the host gave up on it, during terminal 2's exchange.
    MultiRow{"late_reply_crosses_into_the_next_exchange",
             {1, 2},
             1,
             R"({"kind": "late", "delayMs": 400, "remaining": 1})",
             Seen::Down,
             Errc::timeout,
             true},
    MultiRow{"late_reply_crosses_among_three",
             {1, 2, 3},
             2,
             R"({"kind": "late", "delayMs": 400, "remaining": 1})",
             Seen::Down,
             Errc::timeout,
             true},
    // Every reply of terminal 1 crosses into terminal 2's next exchange, a round long.
    MultiRow{"late_replies_cross_round_after_round",
             {1, 2},
             1,
             R"({"kind": "late", "delayMs": 400, "remaining": 4})",
             Seen::Down,
             Errc::timeout,
             true},
    // Terminal 1 answers under terminal 2's head: a reply of another terminal.
    MultiRow{"reply_under_another_head",
             {1, 2},
             1,
             R"({"kind": "wrong-head", "head": 2, "remaining": 1})",
             Seen::Down,
             Errc::timeout,
             true},
    // A transit of 4 of its 7 fields, its last "fields" the checksum digits.
    MultiRow{"short_transit",
             {1, 2},
             1,
             R"({"kind": "short-record", "remaining": 1})",
             Seen::Fault,
             Errc::malformed,
             false},
    MultiRow{"short_transit_of_the_second_terminal",
             {1, 2, 3},
             2,
             R"({"kind": "short-record", "fields": 6, "remaining": 2})",
             Seen::Fault,
             Errc::malformed,
             false},
};

INSTANTIATE_TEST_SUITE_P(Line, MultiTerminalFaultMatrix, ::testing::ValuesIn(kMultiRows),
                         [](const ::testing::TestParamInfo<MultiRow>& p) {
                             return std::string(p.param.name);
                         });

// The component on the same faults, on simulated time: the simulator answers
// in-process, and a pause before a reply becomes reads that find nothing, each
// lasting the component's read time-out on the virtual clock. The rows of a
// hang-up and of a full store belong to the host engine alone (the component's
// hang-up is tested on a pseudo-terminal in tests/unit/link/PtyExchangeTest.cpp).
class ComponentOnSimulator {
public:
    explicit ComponentOnSimulator(const std::string& scenario)
        : line(px3700::sim::LoadScenario(scenario, "matrix")) {
        scripted.port->SetResponder([this](const std::string& written) { return Answer(written); });
    }
    px3700::testing::Reply Answer(const std::string& written) {
        px3700::testing::Reply reply;
        std::size_t start = 0;
        for (std::size_t cr = written.find('\r'); cr != std::string::npos;
             start = cr + 1, cr = written.find('\r', start)) {
            const px3700::sim::Outcome out = line.Receive(written.substr(start, cr - start));
            for (const px3700::sim::Chunk& chunk : out.tx.chunks) {
                reply.EmptyReads(static_cast<int>(chunk.delay.count() / kEmptyReadMs));
                reply.Bytes(chunk.bytes);
            }
        }
        return reply;
    }
    // A one-byte read that finds nothing waits 5000 ms per byte plus 1000 ms.
    static constexpr long long kEmptyReadMs = 6000;
    px3700::sim::Line line;
    px3700::testing::ScriptedLine scripted;
};

// The longest one exchange of the component takes: ten reads that find nothing.
constexpr std::uint64_t kComponentExchangeMs = 10 * ComponentOnSimulator::kEmptyReadMs;

class ComponentFaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(ComponentFaultMatrix, TheComponentSeesTheFaultLosesNothingAndGoesOn) {
    const Row& row = GetParam();
    ComponentOnSimulator c(Scenario(row.fault));
    std::vector<std::string> cards; // the transits handed to the host, in order
    c.scripted.px.OnProcesaTransito = [&cards](char*, char*, char* CDT, char*, char*, char*,
                                               char*) { cards.emplace_back(CDT); };
    char reply[TPx3700::BufferSize];
    for (int poll = 0; poll < kRounds; ++poll) {
        const std::size_t before = c.scripted.Frames().size();
        const std::uint64_t start = c.scripted.clock.NowMs();
        c.scripted.px.SimpleInterrogation(1, reply);
        const std::uint64_t exchanges = c.scripted.Frames().size() - before;
        EXPECT_LE(c.scripted.clock.NowMs() - start, exchanges * kComponentExchangeMs)
            << "poll " << poll;
        if (poll == 0) {
            EXPECT_EQ(std::string(reply).rfind(row.componentSees, 0), 0u) << reply;
        }
        if (cards.size() >= kStoredCards.size() && c.line.At(1).transits.empty())
            break;
    }
    // Nothing lost: both transits in order; a transit sent again reaches the
    // host again, right after its first time.
    std::vector<std::string> distinct;
    bool repeated = false;
    for (const std::string& card : cards) {
        if (!distinct.empty() && distinct.back() == card) {
            repeated = true;
            continue;
        }
        distinct.push_back(card);
    }
    EXPECT_EQ(distinct, kStoredCards);
    EXPECT_EQ(repeated, row.repeat);
    EXPECT_TRUE(c.line.At(1).transits.empty()) << "a transit is still on the terminal";

    c.line.At(1).fault.reset();
    c.scripted.px.SimpleInterrogation(1, reply);
    EXPECT_EQ(std::string(reply).rfind("L001:R,", 0), 0u) << reply;
}

std::vector<Row> ComponentRows() {
    std::vector<Row> rows;
    for (const Row& r : kRows)
        if (r.componentSees != nullptr)
            rows.push_back(r);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Line, ComponentFaultMatrix, ::testing::ValuesIn(ComponentRows()),
                         [](const ::testing::TestParamInfo<Row>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
