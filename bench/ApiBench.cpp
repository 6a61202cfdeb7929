// The door service under its API's clients, measured end to end: `px3700
// serve` in its own process over simulated lines of this process (each a
// terminal on a pseudo-terminal, paced at 9600 baud), a card presented on a
// random line at random moments, and HTTP clients reading the site's status
// and following its events.
//
//   px3700_api_bench [--seconds N] [--program PATH] [--status-interval-ms N]
//
// Figures, one run after the other on one machine (bench/README.md):
// - event latency: the terminal's reply with the card request on the wire
//   ('H' to "I", as the simulator writes it) to the card_decided event at
//   each event client, p50 and p99;
// - the lines' polls per second and the door latency (the card read there to
//   its verdict frame on the line), without clients and with 100 status
//   readers and 100 event clients;
// - the service's resident memory (VmRSS, VmHWM).
// Every time is taken on this process's steady clock: the simulators and the
// clients are here, only the service is elsewhere.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "px3700/sim/Simulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// One simulated line and what its log tells: polls, the card under way.
struct SimLine {
    std::string name;
    std::unique_ptr<px3700::sim::Simulator> sim;
    std::mutex mutex;
    long polls = 0;
    int card = 0; // the card presented and not yet decided; 0 for none
    Clock::time_point presented, replied;
    std::vector<double> doorMs;
    std::map<int, Clock::time_point> repliedAt; // card -> its 'H' on the wire

    void Heard(const px3700::sim::LogEntry& e) {
        std::lock_guard<std::mutex> lock(mutex);
        const char command = e.bytes.size() > 5 ? e.bytes[5] : 0;
        if (e.fromHost && command == 'I')
            ++polls;
        if (!e.fromHost && e.code == 'H' && card != 0 && !repliedAt.count(card))
            repliedAt[card] = e.time;
        // The verdict: admitted ("R") or refused ("C").
        if (e.fromHost && (command == 'R' || command == 'C') && card != 0) {
            doorMs.push_back(Ms(e.time - presented));
            card = 0;
        }
    }
};

// A follower of the service's events, on a thread of its own: when each
// card_decided came.
class EventClient {
public:
    EventClient(int port, std::vector<std::unique_ptr<SimLine>>& lines)
        : client_("127.0.0.1", port), lines_(lines) {
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this] {
            client_.Get(
                "/api/v1/events", httplib::Headers{},
                [this](const httplib::Response& r) {
                    connected_ = r.status == 200;
                    return connected_.load();
                },
                [this](const char* data, std::size_t n) {
                    buffer_.append(data, n);
                    for (std::size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
                        Event(buffer_.substr(0, end), Clock::now());
                        buffer_.erase(0, end + 2);
                    }
                    return !stop_;
                });
        });
    }
    ~EventClient() {
        stop_ = true;
        client_.stop();
        thread_.join();
    }
    bool Connected() const { return connected_; }
    std::vector<double> LatencyMs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return latency_;
    }

private:
    void Event(const std::string& text, Clock::time_point at) {
        if (text.find("event: card_decided\n") == std::string::npos)
            return;
        const auto data = text.find("data: ");
        if (data == std::string::npos)
            return;
        const json j = json::parse(text.substr(data + 6), nullptr, false);
        if (j.is_discarded())
            return;
        const std::string line = j.value("line", "");
        const int card = j.value("card", 0);
        for (auto& l : lines_) {
            if (l->name != line)
                continue;
            std::lock_guard<std::mutex> lineLock(l->mutex);
            const auto replied = l->repliedAt.find(card);
            if (replied == l->repliedAt.end())
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            latency_.push_back(Ms(at - replied->second));
        }
    }

    httplib::Client client_;
    std::vector<std::unique_ptr<SimLine>>& lines_;
    std::string buffer_;
    std::atomic<bool> stop_{false}, connected_{false};
    std::mutex mutex_;
    std::vector<double> latency_;
    std::thread thread_;
};

// A reader of /api/v1/status, once every `interval`.
class StatusClient {
public:
    StatusClient(int port, std::chrono::milliseconds interval) : client_("127.0.0.1", port) {
        thread_ = std::thread([this, interval] {
            while (!stop_) {
                const auto began = Clock::now();
                const auto r = client_.Get("/api/v1/status");
                if (r && r->status == 200) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    readMs.push_back(Ms(Clock::now() - began));
                } else {
                    ++failures;
                    std::lock_guard<std::mutex> lock(mutex_);
                    why = r ? "HTTP " + std::to_string(r->status) + " " + r->body
                            : httplib::to_string(r.error());
                }
                std::unique_lock<std::mutex> lock(mutex_);
                woken_.wait_for(lock, interval, [this] { return stop_.load(); });
            }
        });
    }
    ~StatusClient() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    std::atomic<long> failures{0};
    std::vector<double> readMs; // how long each read took (under mutex_)
    std::string why;            // the last failure (under mutex_)
    std::mutex mutex_;

private:
    httplib::Client client_;
    std::atomic<bool> stop_{false};
    std::condition_variable woken_;
    std::thread thread_;
};

// `px3700 serve` in a process of its own; ended by SIGTERM.
class Service {
public:
    Service(const std::string& program, const std::string& config, const std::string& log)
        : log_(log) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        std::vector<std::string> args = {program, "serve",        "--config",
                                         config,  "--log-format", "json"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&files);
    }
    ~Service() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::vector<json> Logged(const std::string& event) const {
        std::vector<json> found;
        std::ifstream in(log_);
        for (std::string text; std::getline(in, text);) {
            const json j = json::parse(text, nullptr, false);
            if (!j.is_discarded() && j.value("event", "") == event)
                found.push_back(j);
        }
        return found;
    }
    // VmRSS and VmHWM of the service, in MiB.
    std::pair<double, double> Memory() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        double rss = 0, peak = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                rss = std::stod(line.substr(6)) / 1024;
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::stod(line.substr(6)) / 1024;
        }
        return {rss, peak};
    }

private:
    std::string log_;
    pid_t pid_ = 0;
};

template <class F> bool Eventually(F f, std::chrono::milliseconds bound = 15s) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct Run {
    const char* name;
    std::size_t lines;
    int eventClients;
    int statusClients;
};

struct Figures {
    double pollsPerLine = 0, slowestLine = 0;
    std::vector<double> door, events, status;
    double rss = 0, peak = 0;
    long statusFailures = 0;
    std::string statusFailure;
    std::size_t fewestAtAClient = 0; // card_decided events a client got, the fewest
    std::size_t cards = 0;
};

Figures Measure(const Run& run, std::vector<std::unique_ptr<SimLine>>& all,
                const std::string& program, const std::string& dir, std::chrono::seconds seconds,
                std::chrono::milliseconds statusInterval) {
    std::vector<std::unique_ptr<SimLine>> lines;
    // The run's lines are the first of the simulators; the others idle.
    for (std::size_t i = 0; i < run.lines; ++i)
        lines.push_back(std::move(all[i]));
    json config = {{"host", "bench"},
                   {"store", dir + "/" + run.name + ".db"},
                   {"http",
                    {{"listen", "127.0.0.1:0"},
                     {"token_file", dir + "/api-token"},
                     {"max_connections", 256},
                     {"max_event_clients", 128}}},
                   {"lines", json::array()}};
    for (auto& l : lines)
        config["lines"].push_back({{"name", l->name},
                                   {"port", l->sim->Path()},
                                   {"terminals", {1}},
                                   {"backoff_first_ms", 100},
                                   {"backoff_max_ms", 1000}});
    const std::string configPath = dir + "/" + run.name + ".json";
    std::ofstream(configPath) << config.dump();
    Figures f;
    {
        Service service(program, configPath, dir + "/" + run.name + ".log");
        if (!Eventually([&] { return !service.Logged("api_listening").empty(); }) ||
            !Eventually([&] { return service.Logged("line_open").size() == lines.size(); }))
            throw std::runtime_error(std::string(run.name) + ": the service did not start (" + dir +
                                     "/" + run.name + ".log)");
        const int port = service.Logged("api_listening")[0]["port"];
        std::vector<std::unique_ptr<EventClient>> followers;
        for (int i = 0; i < run.eventClients; ++i)
            followers.push_back(std::make_unique<EventClient>(port, lines));
        std::vector<std::unique_ptr<StatusClient>> readers;
        for (int i = 0; i < run.statusClients; ++i)
            readers.push_back(std::make_unique<StatusClient>(port, statusInterval));
        // The clients connected and the lines polling steadily.
        if (!Eventually([&] {
                return std::all_of(followers.begin(), followers.end(),
                                   [](const auto& c) { return c->Connected(); });
            }))
            throw std::runtime_error(std::string(run.name) + ": an event client did not connect");
        std::this_thread::sleep_for(1s);
        for (auto& l : lines) {
            std::lock_guard<std::mutex> lock(l->mutex);
            l->polls = 0;
            l->doorMs.clear();
        }
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
        std::uniform_int_distribution<int> pause(0, 40);
        static int nextCard = 100000;
        const auto start = Clock::now();
        while (Clock::now() - start < seconds) {
            SimLine& l = *lines[pick(random)];
            bool free = false;
            {
                std::lock_guard<std::mutex> lock(l.mutex);
                free = l.card == 0;
                if (free) {
                    l.card = ++nextCard;
                    l.presented = Clock::now();
                }
            }
            if (free) {
                const int card = l.card;
                l.sim->With([card](px3700::sim::Line& line) {
                    px3700::sim::CardRead read;
                    read.CDA = card;
                    read.FGA = 8;
                    line.At(1).cardReads.push_back(read);
                });
                ++f.cards;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        }
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(500ms); // the last events reach the clients
        const auto [rss, peak] = service.Memory();
        f.rss = rss;
        f.peak = peak;
        f.slowestLine = 1e9;
        for (auto& l : lines) {
            std::lock_guard<std::mutex> lock(l->mutex);
            const double rate = static_cast<double>(l->polls) / took;
            f.pollsPerLine += rate / static_cast<double>(lines.size());
            f.slowestLine = std::min(f.slowestLine, rate);
            f.door.insert(f.door.end(), l->doorMs.begin(), l->doorMs.end());
        }
        std::size_t fewest = SIZE_MAX;
        for (auto& c : followers) {
            const auto v = c->LatencyMs();
            fewest = std::min(fewest, v.size());
            f.events.insert(f.events.end(), v.begin(), v.end());
        }
        f.fewestAtAClient = followers.empty() ? 0 : fewest;
        for (auto& r : readers) {
            f.statusFailures += r->failures;
            std::lock_guard<std::mutex> lock(r->mutex_);
            f.status.insert(f.status.end(), r->readMs.begin(), r->readMs.end());
            if (!r->why.empty())
                f.statusFailure = r->why;
        }
        readers.clear();
        followers.clear();
    }
    // A card left on a terminal is taken off before the next run.
    for (auto& l : lines) {
        l->sim->With([](px3700::sim::Line& line) { line.At(1).cardReads.clear(); });
        std::lock_guard<std::mutex> lock(l->mutex);
        l->card = 0;
        l->repliedAt.clear();
    }
    for (std::size_t i = 0; i < run.lines; ++i)
        all[i] = std::move(lines[i]);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    std::string program = PX3700_PROGRAM;
    std::chrono::seconds seconds{15};
    std::chrono::milliseconds statusInterval{1000};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::chrono::seconds(std::atoi(argv[i + 1]));
        else if (option == "--program")
            program = argv[i + 1];
        else if (option == "--status-interval-ms")
            statusInterval = std::chrono::milliseconds(std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: px3700_api_bench [--seconds N] [--program PATH] "
                                 "[--status-interval-ms N]\n");
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/px3700-api-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        return 1;
    const std::string dir = made;

    constexpr std::size_t kLines = 16;
    std::vector<std::unique_ptr<SimLine>> lines;
    for (std::size_t i = 0; i < kLines; ++i) {
        auto l = std::make_unique<SimLine>();
        l->name = "line" + std::to_string(i + 1);
        SimLine* self = l.get();
        px3700::sim::Options options;
        options.pace = true;
        options.log = [self](const px3700::sim::LogEntry& e) { self->Heard(e); };
        l->sim =
            px3700::sim::Simulator::FromText(R"({"terminals": [{"number": 1}]})", l->name, options);
        lines.push_back(std::move(l));
    }

    const Run runs[] = {
        {"1-line", 1, 1, 0},
        {"16-lines-no-clients", 16, 0, 0},
        {"16-lines-1-event-client", 16, 1, 0},
        {"16-lines-100-status-100-event-clients", 16, 100, 100},
    };
    std::printf("| run | polls/s per line (slowest) | door latency p50 / p99 ms (cards) | event "
                "latency p50 / p99 ms (events; fewest at a client) | status read p50 / p99 ms "
                "(reads, failed) | RSS / peak MiB |\n"
                "|---|---:|---:|---:|---:|---:|\n");
    for (const Run& run : runs) {
        const Figures f = Measure(run, lines, program, dir, seconds, statusInterval);
        std::printf("| %s | %.1f (%.1f) | %.0f / %.0f (%zu) | %.1f / %.1f (%zu; %zu) | %.1f / %.1f "
                    "(%zu, %ld) | %.1f / %.1f |\n",
                    run.name, f.pollsPerLine, f.slowestLine, Percentile(f.door, 50),
                    Percentile(f.door, 99), f.door.size(), Percentile(f.events, 50),
                    Percentile(f.events, 99), f.events.size(), f.fewestAtAClient,
                    Percentile(f.status, 50), Percentile(f.status, 99), f.status.size(),
                    f.statusFailures, f.rss, f.peak);
        if (!f.statusFailure.empty())
            std::fprintf(stderr, "%s: a status read failed: %s\n", run.name,
                         f.statusFailure.c_str());
        std::fflush(stdout);
    }
    lines.clear();
    std::filesystem::remove_all(dir);
    return 0;
}
