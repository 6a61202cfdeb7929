// A SQLite file as the store's database: WAL, synchronous=FULL, so that a
// transit's commit is on the disk before the terminal is told to forget it.
#pragma once

#include <memory>
#include <string>

#include "Connection.h"

struct sqlite3;

namespace px3700::store {

class SqliteConnection final : public Connection {
public:
    // Opens (creates) the file through the named SQLite VFS (empty: the
    // system's own; tests put one that fails as a full disk would). Throws
    // Failure naming the path and SQLite's reason. `readOnly`: opens a file
    // that is there for reading only, in a folder that may be read-only too;
    // every write fails.
    explicit SqliteConnection(const std::string& path, const std::string& vfs = {},
                              bool readOnly = false);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const char* Engine() const noexcept override { return "sqlite"; }
    std::vector<Row> Run(std::string_view sql, const std::vector<Value>& params,
                         bool retry) override;
    void Script(const std::string& sql) override;
    void BeginWrite() override;
    void LockSchema() override {} // BEGIN IMMEDIATE already holds every other writer off
    void Commit() override;
    void Rollback() noexcept override;
    const char* IdType() const noexcept override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }

private:
    void Start(const std::string& vfs, bool readOnly);
    void OpenAs(const std::string& name, int flags, const std::string& vfs);
    [[noreturn]] void Fail(const std::string& what) const;

    std::string path_;
    sqlite3* db_ = nullptr;
};

} // namespace px3700::store
