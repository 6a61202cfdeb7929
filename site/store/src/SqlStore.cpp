// The store's statements and its migrations, the same on SQLite and PostgreSQL.
#include "SqlStore.h"

#include <map>
#include <tuple>

#include "Rows.h"
#include "px3700/store/Time.h"

namespace px3700::store {

namespace {

constexpr char kTransitColumns[] =
    "id, host, line, terminal, fgt, tpt, cdt, o, dtt, ctt, ett, received, possible_repeat";
constexpr char kCardColumns[] = "code, tpr, pnr, message, valid_from, valid_until, note";

std::string Text(long long n) {
    return std::to_string(n);
}

std::optional<Time> OptionalTime(const Row& row, std::size_t i) {
    if (i >= row.size() || !row[i])
        return std::nullopt;
    return TimeAt(row, i);
}

Value OptionalText(const std::optional<Time>& t) {
    if (!t)
        return std::nullopt;
    return StoredTime(*t);
}

TransitRow ToTransit(const Row& row) {
    TransitRow t;
    t.id = Number(row, 0);
    t.host = Need(row, 1);
    t.line = Need(row, 2);
    t.terminal = static_cast<int>(Number(row, 3));
    for (std::size_t f = 0; f < t.fields.size(); ++f)
        t.fields[f] = Need(row, 4 + f);
    t.received = TimeAt(row, 11);
    t.possibleRepeat = Number(row, 12) != 0;
    return t;
}

AllowedCard ToCard(const Row& row) {
    AllowedCard c;
    c.code = Number(row, 0);
    c.TPR = static_cast<std::int32_t>(Number(row, 1));
    c.PNR = static_cast<std::int32_t>(Number(row, 2));
    c.message = Need(row, 3);
    c.validFrom = OptionalTime(row, 4);
    c.validUntil = OptionalTime(row, 5);
    c.note = row.size() > 6 && row[6] ? *row[6] : std::string();
    return c;
}

std::string WithIdType(std::string sql, const std::string& idType) {
    static const std::string kPlaceholder = "{{id}}";
    for (std::size_t at = sql.find(kPlaceholder); at != std::string::npos;
         at = sql.find(kPlaceholder, at + idType.size()))
        sql.replace(at, kPlaceholder.size(), idType);
    return sql;
}

// Rolls back a transaction left open by an exception.
class Transaction {
public:
    explicit Transaction(Connection& db) : db_(db) { db_.BeginWrite(); }
    ~Transaction() {
        if (!done_)
            db_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        db_.Commit();
        done_ = true;
    }

private:
    Connection& db_;
    bool done_ = false;
};

} // namespace

const char* ToText(Outcome outcome) {
    switch (outcome) {
    case Outcome::admitted:
        return "admitted";
    case Outcome::not_listed:
        return "not_listed";
    case Outcome::not_yet_valid:
        return "not_yet_valid";
    case Outcome::expired:
        return "expired";
    case Outcome::store_failed:
        return "store_failed";
    }
    return "unknown";
}

bool OutcomeFromText(std::string_view text, Outcome& outcome) {
    for (Outcome o : {Outcome::admitted, Outcome::not_listed, Outcome::not_yet_valid,
                      Outcome::expired, Outcome::store_failed})
        if (text == ToText(o)) {
            outcome = o;
            return true;
        }
    return false;
}

Outcome Judge(const std::optional<AllowedCard>& card, Time at) {
    if (!card)
        return Outcome::not_listed;
    if (card->validFrom && at < *card->validFrom)
        return Outcome::not_yet_valid;
    if (card->validUntil && at >= *card->validUntil)
        return Outcome::expired;
    return Outcome::admitted;
}

SqlStore::SqlStore(std::unique_ptr<Connection> connection, const std::vector<Migration>& migrations,
                   bool readOnly)
    : db_(std::move(connection)) {
    if (readOnly)
        CheckSchema(migrations);
    else
        Migrate(migrations);
}

const char* SqlStore::Engine() const noexcept {
    return db_->Engine();
}

int SqlStore::VersionLocked() {
    const auto rows = db_->Run("SELECT MAX(version) FROM schema_version", {}, true);
    return rows.empty() || !rows[0][0] ? 0 : static_cast<int>(Number(rows[0], 0));
}

// A reader changes nothing: the schema must be the one it reads already.
void SqlStore::CheckSchema(const std::vector<Migration>& migrations) {
    const int known = migrations.empty() ? 0 : migrations.back().version;
    int current = 0;
    try {
        current = VersionLocked();
    } catch (const Failure& e) {
        throw Failure(std::string("no store of this program's is there yet (") + e.what() + ")");
    }
    if (current != known)
        throw Failure("the database's schema is at version " + std::to_string(current) +
                      ", this program reads version " + std::to_string(known) +
                      (current < known ? ": run px3700 serve or a command that writes to bring it "
                                         "up to date"
                                       : ": use the px3700 that wrote it, or a newer one"));
}

void SqlStore::Migrate(const std::vector<Migration>& migrations) {
    for (std::size_t i = 1; i < migrations.size(); ++i)
        if (migrations[i].version <= migrations[i - 1].version)
            throw Failure("the schema's migrations are not in order of version");
    Transaction tx(*db_);
    db_->LockSchema();
    db_->Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                "name TEXT NOT NULL, applied TEXT NOT NULL)");
    const int current = VersionLocked();
    const int known = migrations.empty() ? 0 : migrations.back().version;
    if (current > known)
        throw Failure("the database's schema is at version " + std::to_string(current) +
                      ", newer than this program's " + std::to_string(known) +
                      ": use the px3700 that wrote it, or a newer one");
    for (const Migration& m : migrations) {
        if (m.version <= current)
            continue;
        try {
            db_->Script(WithIdType(m.sql, db_->IdType()));
        } catch (const Failure& e) {
            throw Failure("schema migration " + std::to_string(m.version) + " (" + m.name +
                          "): " + e.what());
        }
        db_->Run("INSERT INTO schema_version (version, name, applied) VALUES ($1, $2, $3)",
                 {Text(m.version), m.name, StoredTime(std::chrono::system_clock::now())}, false);
    }
    tx.Commit();
}

int SqlStore::SchemaVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    return VersionLocked();
}

void SqlStore::Append(TransitRow& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Value> params = {row.host, row.line, Text(row.terminal)};
    for (const std::string& f : row.fields)
        params.emplace_back(f);
    params.emplace_back(StoredTime(row.received));
    params.emplace_back(row.possibleRepeat ? "1" : "0");
    // One statement outside a transaction commits on its own; the engine's
    // durability setting decides when that returns.
    const auto rows = db_->Run(
        "INSERT INTO transits (host, line, terminal, fgt, tpt, cdt, o, dtt, ctt, ett, received, "
        "possible_repeat) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING id",
        params, false);
    if (rows.empty())
        throw Failure("the store did not return the new transit's key");
    row.id = Number(rows[0], 0);
}

std::optional<TransitRow> SqlStore::LastTransit(const std::string& host, const std::string& line,
                                                int terminal) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto rows = db_->Run(std::string("SELECT ") + kTransitColumns +
                                   " FROM transits WHERE host = $1 AND line = $2 AND terminal = $3"
                                   " ORDER BY id DESC LIMIT 1",
                               {host, line, Text(terminal)}, true);
    if (rows.empty())
        return std::nullopt;
    return ToTransit(rows[0]);
}

void SqlStore::Paged(const std::string& columns, const std::string& table, const RowWindow& window,
                     const char* timeColumn, const std::function<std::int64_t(const Row&)>& each) {
    // Read in pages by key, so that a long export holds neither the whole table
    // in memory nor the store's lock while `each` writes; a window's limit
    // bounds what is read at all.
    constexpr std::size_t kPage = 1000;
    const std::string time = timeColumn;
    std::int64_t after = window.after;
    std::size_t left = window.limit;
    for (;;) {
        const std::size_t page = window.limit == 0 ? kPage : std::min(kPage, left);
        std::vector<Row> rows;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rows =
                db_->Run("SELECT " + columns + " FROM " + table + " WHERE id > $1 AND " + time +
                             " >= $2 AND (CAST($3 AS TEXT) IS NULL OR " + time +
                             " < $3) ORDER BY id LIMIT " + std::to_string(page),
                         {Text(after), StoredTime(window.since), OptionalText(window.until)}, true);
        }
        for (const Row& r : rows)
            after = each(r);
        if (window.limit != 0)
            left -= rows.size();
        if (rows.size() < page || (window.limit != 0 && left == 0))
            return;
    }
}

void SqlStore::Transits(const RowWindow& window,
                        const std::function<void(const TransitRow&)>& each) {
    Paged(kTransitColumns, "transits", window, "received", [&](const Row& r) {
        const TransitRow t = ToTransit(r);
        each(t);
        return t.id;
    });
}

void SqlStore::Decisions(const RowWindow& window,
                         const std::function<void(const DecisionRow&)>& each) {
    Paged("id, host, line, terminal, card, outcome, decided", "decisions", window, "decided",
          [&](const Row& r) {
              DecisionRow d;
              d.id = Number(r, 0);
              d.host = Need(r, 1);
              d.line = Need(r, 2);
              d.terminal = static_cast<int>(Number(r, 3));
              d.card = Number(r, 4);
              const std::string outcome = Need(r, 5);
              if (!OutcomeFromText(outcome, d.outcome))
                  throw Failure("the store holds \"" + outcome + "\" where an outcome is needed");
              d.decided = TimeAt(r, 6);
              each(d);
              return d.id;
          });
}

void SqlStore::PutCards(const std::vector<AllowedCard>& cards, bool replaceAll) {
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction tx(*db_);
    if (replaceAll)
        db_->Run("DELETE FROM allowed_cards", {}, false);
    for (const AllowedCard& c : cards)
        db_->Run(std::string("INSERT INTO allowed_cards (") + kCardColumns +
                     ") VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (code) DO UPDATE SET "
                     "tpr = excluded.tpr, pnr = excluded.pnr, message = excluded.message, "
                     "valid_from = excluded.valid_from, valid_until = excluded.valid_until, "
                     "note = excluded.note",
                 {Text(c.code), Text(c.TPR), Text(c.PNR), c.message, OptionalText(c.validFrom),
                  OptionalText(c.validUntil), c.note},
                 false);
    tx.Commit();
}

bool SqlStore::RemoveCard(std::int64_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto rows =
        db_->Run("DELETE FROM allowed_cards WHERE code = $1 RETURNING code", {Text(code)}, true);
    return !rows.empty();
}

std::optional<AllowedCard> SqlStore::FindCard(std::int64_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto rows =
        db_->Run(std::string("SELECT ") + kCardColumns + " FROM allowed_cards WHERE code = $1",
                 {Text(code)}, true);
    if (rows.empty())
        return std::nullopt;
    return ToCard(rows[0]);
}

std::vector<AllowedCard> SqlStore::Cards() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AllowedCard> cards;
    for (const Row& r : db_->Run(
             std::string("SELECT ") + kCardColumns + " FROM allowed_cards ORDER BY code", {}, true))
        cards.push_back(ToCard(r));
    return cards;
}

void SqlStore::RecordDecision(const DecisionRow& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    db_->Run("INSERT INTO decisions (host, line, terminal, card, admitted, outcome, decided) "
             "VALUES ($1, $2, $3, $4, $5, $6, $7)",
             {row.host, row.line, Text(row.terminal), Text(row.card),
              row.outcome == Outcome::admitted ? "1" : "0", ToText(row.outcome),
              StoredTime(row.decided)},
             false);
}

void SqlStore::RecordState(const StateRow& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Setting the same state twice is harmless, so a broken connection may retry.
    db_->Run("INSERT INTO line_states (host, line, terminal, up, since, detail) "
             "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (host, line, terminal) DO UPDATE SET "
             "up = excluded.up, since = excluded.since, detail = excluded.detail",
             {row.host, row.line, Text(row.terminal), row.up ? "1" : "0", StoredTime(row.since),
              row.detail},
             true);
}

std::vector<StateRow> SqlStore::States() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StateRow> states;
    for (const Row& r : db_->Run("SELECT host, line, terminal, up, since, detail FROM line_states "
                                 "ORDER BY host, line, terminal",
                                 {}, true)) {
        StateRow s;
        s.host = Need(r, 0);
        s.line = Need(r, 1);
        s.terminal = static_cast<int>(Number(r, 2));
        s.up = Number(r, 3) != 0;
        s.since = TimeAt(r, 4);
        s.detail = r[5] ? *r[5] : std::string();
        states.push_back(std::move(s));
    }
    return states;
}

std::vector<TerminalSummary> SqlStore::Summaries(Time since) {
    std::lock_guard<std::mutex> lock(mutex_);
    using Key = std::tuple<std::string, std::string, int>;
    std::map<Key, TerminalSummary> by;
    auto at = [&](const Row& r) -> TerminalSummary& {
        Key key{Need(r, 0), Need(r, 1), static_cast<int>(Number(r, 2))};
        TerminalSummary& s = by[key];
        std::tie(s.host, s.line, s.terminal) = key;
        return s;
    };
    const std::string from = StoredTime(since);
    for (const Row& r : db_->Run("SELECT host, line, terminal, MAX(id) FROM transits "
                                 "GROUP BY host, line, terminal",
                                 {}, true)) {
        TerminalSummary& s = at(r);
        const auto last =
            db_->Run(std::string("SELECT ") + kTransitColumns + " FROM transits WHERE id = $1",
                     {Need(r, 3)}, true);
        if (!last.empty())
            s.last = ToTransit(last[0]);
    }
    for (const Row& r : db_->Run("SELECT host, line, terminal, COUNT(*) FROM transits "
                                 "WHERE received >= $1 GROUP BY host, line, terminal",
                                 {from}, true))
        at(r).transits = Number(r, 3);
    for (const Row& r : db_->Run("SELECT host, line, terminal, SUM(admitted), COUNT(*) FROM "
                                 "decisions WHERE decided >= $1 GROUP BY host, line, terminal",
                                 {from}, true)) {
        TerminalSummary& s = at(r);
        s.admitted = Number(r, 3);
        s.refused = Number(r, 4) - s.admitted;
    }
    std::vector<TerminalSummary> out;
    for (auto& [key, s] : by)
        out.push_back(std::move(s));
    return out;
}

} // namespace px3700::store
