// The store's engines as fixtures.
#include "Engines.h"

#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "FullDiskVfs.h"
#include "SqlStore.h"
#include "SqliteConnection.h"
#include "TempFolder.h"

namespace px3700::store::testing {

namespace {

class SqliteEngine final : public Engine {
public:
    ~SqliteEngine() override { SetDiskFull(false); }
    std::string Location() const override { return folder_.In("px3700.db"); }
    std::unique_ptr<Store> Open(const OpenOptions& options) override {
        return std::make_unique<SqlStore>(
            std::make_unique<SqliteConnection>(Location(), FullDiskVfs()), options.migrations);
    }
    void Break() override { SetDiskFull(true); }
    void Repair() override { SetDiskFull(false); }

private:
    ::px3700::testing::TempFolder folder_{"px3700-store"};
};

void Cluster(const std::string& action, const std::string& dir) {
    const std::string command = std::string(PX3700_PG_CLUSTER) + " " + action + " '" + dir + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

class PostgresEngine final : public Engine {
public:
    PostgresEngine(std::string dir, const std::string& test) : dir_(std::move(dir)) {
        for (char c : test)
            name_ += std::isalnum(static_cast<unsigned char>(c))
                         ? static_cast<char>(std::tolower(c))
                         : '_';
        name_ = "t_" + name_.substr(0, 50);
        Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        Admin("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    }
    ~PostgresEngine() override {
        try {
            if (broken_)
                Repair();
            Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
    std::string Location() const override { return Url(name_); }
    std::unique_ptr<Store> Open(const OpenOptions& options) override {
        return store::Open(Location(), options);
    }
    void Break() override {
        Cluster("pause", dir_);
        broken_ = true;
    }
    void Repair() override {
        Cluster("resume", dir_);
        broken_ = false;
    }

private:
    std::string Url(const std::string& db) const {
        return "postgresql:///" + db + "?host=" + dir_ + "/socket&user=px3700";
    }
    // The database's name is the test's, made of letters, digits and '_'.
    void Admin(const std::string& sql) const {
        PGconn* c = PQconnectdb(Url("postgres").c_str());
        const bool connected = PQstatus(c) == CONNECTION_OK;
        PGresult* r = connected ? PQexec(c, sql.c_str()) : nullptr;
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok)
            throw std::runtime_error(sql + ": " + why);
    }

    std::string dir_;
    std::string name_;
    bool broken_ = false;
};

} // namespace

std::unique_ptr<Engine> MakeEngine(const std::string& name, const std::string& test,
                                   std::string& why) {
    if (name == "sqlite")
        return std::make_unique<SqliteEngine>();
    const char* dir = std::getenv("PX3700_TEST_PG_DIR");
    if (!dir || !*dir) {
        why = "PX3700_TEST_PG_DIR is not set: run the tests with ctest, which starts the "
              "PostgreSQL server";
        return nullptr;
    }
    return std::make_unique<PostgresEngine>(dir, test);
}

} // namespace px3700::store::testing
