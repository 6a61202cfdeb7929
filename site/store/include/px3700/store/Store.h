// The site's store: transits, the allow list, card decisions and the state of
// each line and terminal, in one database that one host or many share. One
// interface over two engines: a SQLite file (the default) and PostgreSQL.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "px3700/wire/Records.h"

namespace px3700::store {

// A point in UTC to the microsecond. The system clock's own points count
// nanoseconds and end in 2262; these hold every date people write (years 1 to
// 9999) with room on either side. A reading of the system clock converts to
// one, down to its microsecond.
struct Time : std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> {
    using Base = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using Base::Base;
    constexpr Time() = default;
    constexpr Time(Base t) : Base(t) {}
    Time(std::chrono::system_clock::time_point t)
        : Base(std::chrono::floor<std::chrono::microseconds>(t)) {}
};

// The store could not do what was asked: the database is unreachable, full,
// locked for too long, or holds a schema this program does not know. what()
// says which, never with a password.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One transit as stored. The seven fields are the terminal's texts in the
// order FGT, TPT, CDT, O, DTT, CTT, ETT, as UTF-8 (the terminal's Latin-1 read
// as such).
struct TransitRow {
    std::int64_t id = 0; // given by the store; rows of one host and line grow with it
    std::string host;
    std::string line;
    int terminal = 0;
    std::array<std::string, wire::kTransitFieldCount> fields;
    Time received{};
    bool possibleRepeat = false; // may be the resend of the row before it
};

// A card the doors admit, from validFrom (included) to validUntil (excluded).
struct AllowedCard {
    std::int64_t code = 0;
    std::int32_t TPR = 0;
    std::int32_t PNR = 0;
    std::string message; // UTF-8; Latin-1 characters that fit the verdict
    std::optional<Time> validFrom;
    std::optional<Time> validUntil;
    std::string note;
};

// How a card read was decided.
enum class Outcome { admitted, not_listed, not_yet_valid, expired, store_failed };

// "admitted", "not_listed", ... as the decisions table holds it.
const char* ToText(Outcome outcome);
// The outcome a text names; false for none.
bool OutcomeFromText(std::string_view text, Outcome& outcome);

// The outcome for a card (empty when not listed) read at `at`.
Outcome Judge(const std::optional<AllowedCard>& card, Time at);

struct DecisionRow {
    std::string host;
    std::string line;
    int terminal = 0;
    std::int64_t card = 0;
    Outcome outcome = Outcome::not_listed;
    Time decided{};
    std::int64_t id = 0; // given by the store, growing; read back only
};

// Terminal number of the row that tells the state of the line itself.
constexpr int kLineItself = -1;

struct StateRow {
    std::string host;
    std::string line;
    int terminal = kLineItself;
    bool up = false;
    Time since{};
    std::string detail; // why it went down, or empty
};

// What one terminal did since a given time (the start of the day).
struct TerminalSummary {
    std::string host;
    std::string line;
    int terminal = 0;
    std::int64_t transits = 0;
    std::int64_t admitted = 0;
    std::int64_t refused = 0;
    std::optional<TransitRow> last; // the last transit ever stored, of any day
};

// Which rows a read takes: those of the time window [since, until) (no end
// when `until` is not given) that come after the row `after` (by id, in the
// order stored; 0 for the first), at most `limit` of them (0: every one). A
// client pages on with the id of the last row it got.
struct RowWindow {
    Time since{};
    std::optional<Time> until;
    std::int64_t after = 0;
    std::size_t limit = 0;
};

// One step of the schema: applied once, in order of version, in one
// transaction with the row that records it.
struct Migration {
    int version = 0;
    std::string name;
    std::string sql; // {{id}} stands for the engine's generated row key
};

// The schema this program is built with.
const std::vector<Migration>& BuiltInMigrations();

class Store {
public:
    virtual ~Store() = default;

    // "sqlite" or "postgresql".
    virtual const char* Engine() const noexcept = 0;

    // The highest migration applied.
    virtual int SchemaVersion() = 0;

    // Stores a transit and returns once it is committed and durable (for
    // SQLite: on the disk; for PostgreSQL: the server's commit). Sets row.id.
    // Throws Failure when it is not stored.
    virtual void Append(TransitRow& row) = 0;

    // The last transit stored for one terminal of a host's line, or empty.
    virtual std::optional<TransitRow> LastTransit(const std::string& host, const std::string& line,
                                                  int terminal) = 0;

    // The transits of the window (their time: when received), in the order
    // stored, handed to `each` one at a time; the store reads no row beyond
    // the window's limit.
    virtual void Transits(const RowWindow& window,
                          const std::function<void(const TransitRow&)>& each) = 0;
    // Every transit received at or after `since` (and before `until` when given).
    void Transits(Time since, std::optional<Time> until,
                  const std::function<void(const TransitRow&)>& each) {
        Transits(RowWindow{since, until}, each);
    }

    // Adds the cards or replaces those already listed, all or none; with
    // `replaceAll` the list holds these cards only afterwards.
    virtual void PutCards(const std::vector<AllowedCard>& cards, bool replaceAll) = 0;
    // Whether the card was listed.
    virtual bool RemoveCard(std::int64_t code) = 0;
    virtual std::optional<AllowedCard> FindCard(std::int64_t code) = 0;
    // Every card, by code.
    virtual std::vector<AllowedCard> Cards() = 0;

    virtual void RecordDecision(const DecisionRow& row) = 0;
    // The decisions of the window (their time: when taken), as Transits.
    virtual void Decisions(const RowWindow& window,
                           const std::function<void(const DecisionRow&)>& each) = 0;
    // Every decision taken at or after `since` (and before `until` when given).
    void Decisions(Time since, std::optional<Time> until,
                   const std::function<void(const DecisionRow&)>& each) {
        Decisions(RowWindow{since, until}, each);
    }
    // Sets the state of a line (terminal kLineItself) or terminal.
    virtual void RecordState(const StateRow& row) = 0;
    // Every state, by host, line and terminal.
    virtual std::vector<StateRow> States() = 0;
    // Each terminal that has a transit or a decision: counts since `since`.
    virtual std::vector<TerminalSummary> Summaries(Time since) = 0;
};

struct OpenOptions {
    // Tests give an older or a longer schema here.
    std::vector<Migration> migrations = BuiltInMigrations();
    // For the commands that only read (status, export, the list): the
    // database is neither created nor changed, its schema must be the one of
    // `migrations` already, and a SQLite file its user may only read will do.
    // Every write throws Failure.
    bool readOnly = false;
};

// Opens the store at `location` and brings its schema up to date (unless
// options.readOnly): "postgresql://..." or "postgres://..." (the scheme in any
// case) is a PostgreSQL connection URL, and so is libpq's keyword form ("host=db
// dbname=px3700 user=door"); anything else the path of a SQLite file, created
// when missing (unless options.readOnly). Throws Failure (its text masked by
// Masked) when the database cannot be opened or its schema is newer than the
// migrations given, or for a URL with more than one '@' before its path (libpq
// would cut its password).
//
// Thread safety: a Store serializes its calls; threads may share one, or each
// open its own (every connection sees the others' commits).
std::unique_ptr<Store> Open(const std::string& location, const OpenOptions& options = {});

// Whether a location names a PostgreSQL database (a URL or the keyword form).
bool IsPostgresql(std::string_view location);

// The location as it may be printed: each password of a PostgreSQL location
// (a URL's user part or password= parameter, the keyword form's password=)
// replaced by "***". Any thread.
std::string Printable(std::string_view location);

// Any text that may quote the location or its password (libpq's messages, a
// store's Failure, an argument of the command line) as it may be printed: the
// location shown as Printable shows it, and every other occurrence of a
// password (as written, or as libpq reads it: decoded, unquoted) replaced by
// "***". The one mask of the program's texts. Any thread.
std::string Masked(std::string_view text, std::string_view location);

// The location as libpq takes it: a URL's scheme in lower case (libpq knows
// "postgresql://" and "postgres://" only so).
std::string ForLibpq(std::string_view location);

} // namespace px3700::store
