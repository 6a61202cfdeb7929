// The PostgreSQL engine of the store.
#include "PostgresConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <memory>

#include "px3700/store/Store.h"

namespace px3700::store {

namespace {

// Seconds a connection attempt may take before the store reports the server
// unreachable: long enough for a busy server, short enough that a transit is
// not held for long; a URL's own connect_timeout wins.
constexpr char kConnectTimeout[] = "10";

// Any key of the schema lock taken while migrating: one number that the
// processes of this program agree on.
constexpr char kSchemaLockKey[] = "3700";

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

void Quiet(void*, const char*) {} // CREATE ... IF NOT EXISTS notices are not for the log

std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

pg_conn* Connect(const std::string& location) {
    const std::string conninfo = ForLibpq(location);
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {kConnectTimeout, conninfo.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 1);
}

} // namespace

PostgresConnection::PostgresConnection(const std::string& location)
    : location_(location), conn_(Connect(location)) {
    if (!conn_)
        throw Failure(
            Masked("cannot connect to the store " + location_ + ": out of memory", location_));
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = Trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw Failure(Masked("cannot connect to the store " + location_ + ": " + why, location_));
    }
    PQsetNoticeProcessor(conn_, Quiet, nullptr);
    if (PQsetClientEncoding(conn_, "UTF8") != 0)
        Fail("cannot set the client encoding");
}

PostgresConnection::~PostgresConnection() {
    PQfinish(conn_);
}

bool PostgresConnection::Broken() const {
    return PQstatus(conn_) != CONNECTION_OK;
}

void PostgresConnection::Reconnect() {
    PQreset(conn_);
    if (Broken())
        Fail("cannot reach the server");
    PQsetNoticeProcessor(conn_, Quiet, nullptr);
    PQsetClientEncoding(conn_, "UTF8");
}

void PostgresConnection::Fail(const std::string& what) const {
    // libpq's message may quote the location, or the password it read.
    throw Failure(Masked("store " + location_ + ": " + what + ": " + Trimmed(PQerrorMessage(conn_)),
                         location_));
}

std::vector<Row> PostgresConnection::Run(std::string_view sql, const std::vector<Value>& params,
                                         bool retry) {
    if (Broken() && !inTransaction_)
        Reconnect();
    const std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Value& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    auto run = [&] {
        return Result(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
    };
    Result result = run();
    auto ok = [&] {
        const ExecStatusType s = PQresultStatus(result.get());
        return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
    };
    if (!ok() && retry && !inTransaction_ && Broken()) {
        Reconnect();
        result = run();
    }
    if (!ok())
        Fail("statement failed");
    std::vector<Row> rows;
    const int n = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result.get(), r, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(
                    std::string(PQgetvalue(result.get(), r, c),
                                static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PostgresConnection::Script(const std::string& sql) {
    if (Broken() && !inTransaction_)
        Reconnect();
    Result result(PQexec(conn_, sql.c_str()));
    const ExecStatusType s = PQresultStatus(result.get());
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        Fail("statements failed");
}

void PostgresConnection::BeginWrite() {
    Script("BEGIN");
    inTransaction_ = true;
}

void PostgresConnection::LockSchema() {
    Run(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLockKey + ")", {}, false);
}

void PostgresConnection::Commit() {
    inTransaction_ = false;
    Script("COMMIT");
}

std::vector<std::string> PostgresConnection::Notifications(std::chrono::milliseconds wait) {
    std::vector<std::string> payloads;
    auto take = [&] {
        if (PQconsumeInput(conn_) == 0 || Broken())
            Fail("the connection listening for events was lost");
        while (PGnotify* n = PQnotifies(conn_)) {
            payloads.emplace_back(n->extra ? n->extra : "");
            PQfreemem(n);
        }
    };
    take();
    if (!payloads.empty())
        return payloads;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0)
        Fail("the connection listening for events was lost");
    const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR)
        Fail("cannot wait for events");
    if (ready > 0)
        take();
    return payloads;
}

void PostgresConnection::Rollback() noexcept {
    inTransaction_ = false;
    if (!Broken())
        PQclear(PQexec(conn_, "ROLLBACK"));
}

} // namespace px3700::store
