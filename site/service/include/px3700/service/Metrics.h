// The service's counters for monitoring, in the Prometheus text format: polls,
// exchanges and their faults by kind, how long an exchange takes, whether each
// terminal and line is up, transits stored, card decisions by verdict and
// reason, how long a store commit takes, store outages and live-feed clients.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "px3700/host/Trace.h"

namespace px3700::service {

class Metrics {
public:
    // A request frame sent (a poll when its command is the poll) or the reply's
    // end: `fault` for a step that failed, with its kind's machine name.
    void FrameSent(const std::string& line, int terminal, bool poll);
    void ExchangeEnded(const std::string& line, int terminal, std::chrono::duration<double> took,
                       const char* faultKind);
    void TerminalUp(const std::string& line, int terminal, bool up);
    void LineUp(const std::string& line, bool up);
    void TransitStored(const std::string& line, int terminal);
    void CardDecided(const std::string& line, int terminal, bool admitted,
                     const std::string& reason);
    void StoreCommit(std::chrono::duration<double> took);
    void StoreOutage(const std::string& line);
    void EventClients(int delta);

    // Everything counted, as the text a Prometheus server scrapes. Any thread.
    std::string Text();

private:
    struct Histogram {
        std::vector<std::uint64_t> counts; // one per bucket, not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };
    using Labels = std::vector<std::pair<std::string, std::string>>;
    static void Observe(Histogram& h, const std::vector<double>& bounds, double value);

    std::mutex mutex_;
    std::map<Labels, std::uint64_t> polls_, exchangeErrors_, transits_, decisions_, outages_;
    std::map<Labels, int> terminalUp_, lineUp_;
    std::map<Labels, Histogram> exchangeSeconds_;
    Histogram commitSeconds_;
    int eventClients_ = 0;
};

// A trace hook that counts the line's polls and faults and times its
// exchanges into `metrics` (not owned), then hands the event to `next` (may be
// empty).
host::TraceHook MeteringHook(Metrics& metrics, std::string line, host::TraceHook next);

} // namespace px3700::service
