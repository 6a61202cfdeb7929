// What the store needs of a database engine: statements with bound text
// parameters, transactions and a script of statements. Every statement of the
// store is written once, in SQL that both engines take, with parameters named
// $1, $2, ... in order of first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px3700::store {

// A bound value or a result column: text, or empty for NULL. Each engine turns
// the text into the column's type.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

class Connection {
public:
    virtual ~Connection() = default;

    virtual const char* Engine() const noexcept = 0;

    // Runs one statement with its parameters bound (never spliced into the
    // text) and returns its rows. Throws Failure. `retry`: the statement may be
    // run again on a fresh connection when the old one was found broken (a
    // read, or a write that is harmless twice).
    virtual std::vector<Row> Run(std::string_view sql, const std::vector<Value>& params,
                                 bool retry) = 0;

    // Runs statements without parameters (a migration). Throws Failure.
    virtual void Script(const std::string& sql) = 0;

    // Starts a transaction that writes, waiting for other writers.
    virtual void BeginWrite() = 0;
    // Inside BeginWrite: waits until no other process changes the schema.
    virtual void LockSchema() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;

    // The column type of a generated row key, for {{id}} in a migration.
    virtual const char* IdType() const noexcept = 0;
};

} // namespace px3700::store
