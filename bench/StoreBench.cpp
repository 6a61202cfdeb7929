// Transits stored per second: the SQLite store (WAL, synchronous=FULL), the
// PostgreSQL store over its Unix socket, and the JSON-lines file with an fsync
// per transit, in one run on one disk. Each iteration stores one transit and
// returns only once it is durable, as the poller needs before "U".
//
// The PostgreSQL server is the benchmark's own: testing/pg_cluster.sh
// starts it in a temporary folder and stops it at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "px3700/store/Store.h"

namespace {

using px3700::store::TransitRow;

TransitRow Sample(long i) {
    TransitRow t;
    t.host = "bench-host";
    t.line = "front";
    t.terminal = 1;
    t.fields = {"8", "1", std::to_string(4711 + i % 1000), "1", "201226", "101500", "5"};
    t.received = std::chrono::system_clock::now();
    return t;
}

std::string TempDir() {
    char pattern[] = "/tmp/px3700-bench-XXXXXX";
    return mkdtemp(pattern) ? pattern : "/tmp";
}

// The folder of the benchmark's PostgreSQL server, started on first use.
class Server {
public:
    static Server& Get() {
        static Server server;
        return server;
    }
    bool Up() const { return up_; }
    std::string Url(const std::string& db) const {
        return "postgresql:///" + db + "?host=" + dir_ + "/socket&user=px3700";
    }
    ~Server() {
        if (up_)
            Run("stop");
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ignored);
    }

private:
    // The server's own user (postgres, under root) must reach its folder.
    Server() : dir_(TempDir() + "/pg") {
        std::filesystem::permissions(std::filesystem::path(dir_).parent_path(),
                                     std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        up_ = Run("start");
    }
    bool Run(const char* action) const {
        const std::string command =
            std::string(PX3700_PG_CLUSTER) + " " + action + " '" + dir_ + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }
    std::string dir_;
    bool up_ = false;
};

void Store(benchmark::State& state, const std::string& location) {
    std::unique_ptr<px3700::store::Store> store;
    try {
        store = px3700::store::Open(location);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    long i = 0;
    for (auto _ : state) {
        TransitRow t = Sample(i++);
        store->Append(t);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteFull(benchmark::State& state) {
    const std::string dir = TempDir();
    Store(state, dir + "/px3700.db");
    std::filesystem::remove_all(dir);
}

void BM_PostgresqlSocket(benchmark::State& state) {
    if (!Server::Get().Up()) {
        state.SkipWithError("no PostgreSQL server could be started");
        return;
    }
    Store(state, Server::Get().Url("postgres"));
}

// What `poll --transits FILE` does for each transit: one JSON line appended,
// then fsync.
void BM_JsonLinesFsync(benchmark::State& state) {
    const std::string dir = TempDir();
    const std::string path = dir + "/transits.jsonl";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const std::string line =
        "{\"terminal\":1,\"FGT\":\"8\",\"TPT\":\"1\",\"CDT\":\"4711\",\"O\":\"1\","
        "\"DTT\":\"201226\",\"CTT\":\"101500\",\"ETT\":\"5\","
        "\"received\":\"2026-12-20T10:15:01+0100\"}\n";
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(fd) != 0) {
            state.SkipWithError("cannot write the file");
            break;
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}

// At least a second each: an fsync's cost varies with what else the disk does.
BENCHMARK(BM_SqliteFull)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PostgresqlSocket)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JsonLinesFsync)->UseRealTime()->MinTime(2.0);

} // namespace
