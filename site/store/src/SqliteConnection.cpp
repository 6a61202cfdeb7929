// The SQLite engine of the store.
#include "SqliteConnection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "px3700/store/Store.h"

namespace px3700::store {

namespace {

// How long a writer waits for another process's write before it fails. A
// transit insert takes a few milliseconds; this covers a long import beside it.
constexpr int kBusyTimeoutMs = 5000;

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A path as a file: URI names it: every byte but the unreserved ones and '/'
// percent-encoded, so that '?', '#' or '%' in a folder's name stay the path's.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            uri += hex;
        }
    }
    return uri;
}

} // namespace

void SqliteConnection::OpenAs(const std::string& name, int flags, const std::string& vfs) {
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX,
                                   vfs.empty() ? nullptr : vfs.c_str());
    if (rc != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure("cannot open the store " + path_ + ": " + why);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqliteConnection::SqliteConnection(const std::string& path, const std::string& vfs, bool readOnly)
    : path_(path) {
    // A constructor that throws runs no destructor: the handle is closed here.
    try {
        Start(vfs, readOnly);
    } catch (...) {
        sqlite3_close_v2(db_);
        throw;
    }
}

void SqliteConnection::Start(const std::string& vfs, bool readOnly) {
    const std::string& path = path_;
    if (readOnly) {
        OpenAs(path, SQLITE_OPEN_READONLY, vfs);
        // A WAL file needs its -shm beside it to be read. When its reader may
        // not create one (a folder it may only read) and no -wal is there, no
        // writer has the file open (a writer keeps its -wal beside it), so
        // the file as it is holds every commit: it is read as unchanging.
        const int rc =
            sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if ((rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN) {
            struct stat st {};
            if (::stat((path + "-wal").c_str(), &st) == 0)
                Fail("cannot read it beside its writer");
            sqlite3_close_v2(db_);
            db_ = nullptr;
            OpenAs(FileUri(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs);
        }
        return;
    }
    OpenAs(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    // WAL lets readers (status, export) run beside the service's writes;
    // FULL makes every commit wait for the disk.
    const auto mode = Run("PRAGMA journal_mode=WAL", {}, false);
    if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal")
        Fail("cannot switch to WAL mode");
    Script("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON");
}

SqliteConnection::~SqliteConnection() {
    sqlite3_close_v2(db_);
}

void SqliteConnection::Fail(const std::string& what) const {
    throw Failure("store " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

std::vector<Row> SqliteConnection::Run(std::string_view sql, const std::vector<Value>& params,
                                       bool /*retry*/) {
    Statement st(db_, sql);
    if (!st.get())
        Fail("cannot prepare a statement");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string name = "$" + std::to_string(i + 1);
        const int index = sqlite3_bind_parameter_index(st.get(), name.c_str());
        if (index == 0)
            continue; // a parameter the statement does not use
        const int rc =
            params[i] ? sqlite3_bind_text(st.get(), index, params[i]->data(),
                                          static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                      : sqlite3_bind_null(st.get(), index);
        if (rc != SQLITE_OK)
            Fail("cannot bind a value");
    }
    std::vector<Row> rows;
    for (;;) {
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE)
            return rows;
        if (rc != SQLITE_ROW)
            Fail("cannot run a statement");
        Row row;
        const int columns = sqlite3_column_count(st.get());
        for (int c = 0; c < columns; ++c) {
            const unsigned char* text = sqlite3_column_text(st.get(), c);
            if (text)
                row.emplace_back(
                    std::string(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(sqlite3_column_bytes(st.get(), c))));
            else
                row.emplace_back(std::nullopt);
        }
        rows.push_back(std::move(row));
    }
}

void SqliteConnection::Script(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw Failure("store " + path_ + ": " + why);
    }
}

void SqliteConnection::BeginWrite() {
    Script("BEGIN IMMEDIATE");
}

void SqliteConnection::Commit() {
    Script("COMMIT");
}

void SqliteConnection::Rollback() noexcept {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace px3700::store
