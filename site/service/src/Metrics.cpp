// Counting what the lines do, and writing it in the Prometheus text format.
#include "px3700/service/Metrics.h"

#include <cstdio>
#include <memory>

#include "px3700/host/Error.h"
#include "px3700/wire/Commands.h"

namespace px3700::service {

namespace {

// An exchange takes tens of milliseconds at 9600 baud; a silent terminal the
// reply time-out, which may be seconds.
const std::vector<double> kExchangeBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
// A commit is a disk sync (SQLite) or a round trip to the server (PostgreSQL).
const std::vector<double> kCommitBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01,
                                           0.025,  0.05,  0.1,    0.25,  1};

// A label's value as the text format quotes it.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

template <class Labels> std::string LabelText(const Labels& labels, const std::string& extra = {}) {
    std::string out;
    for (const auto& [k, v] : labels)
        out += (out.empty() ? "" : ",") + k + "=" + Quoted(v);
    if (!extra.empty())
        out += (out.empty() ? "" : ",") + extra;
    return out.empty() ? "" : "{" + out + "}";
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

template <class Map> void Series(std::string& out, const char* name, const Map& values) {
    for (const auto& [labels, v] : values)
        out += name + LabelText(labels) + " " + Number(static_cast<double>(v)) + "\n";
}

template <class Labels, class H>
void HistogramText(std::string& out, const std::string& name, const Labels& labels, const H& h,
                   const std::vector<double>& bounds) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        cumulative += h.counts.empty() ? 0 : h.counts[i];
        out += name + "_bucket" + LabelText(labels, "le=" + Quoted(Number(bounds[i]))) + " " +
               std::to_string(cumulative) + "\n";
    }
    out +=
        name + "_bucket" + LabelText(labels, "le=\"+Inf\"") + " " + std::to_string(h.count) + "\n";
    out += name + "_sum" + LabelText(labels) + " " + Number(h.sum) + "\n";
    out += name + "_count" + LabelText(labels) + " " + std::to_string(h.count) + "\n";
}

} // namespace

void Metrics::Observe(Histogram& h, const std::vector<double>& bounds, double value) {
    if (h.counts.empty())
        h.counts.assign(bounds.size(), 0);
    for (std::size_t i = 0; i < bounds.size(); ++i)
        if (value <= bounds[i]) {
            ++h.counts[i];
            break;
        }
    ++h.count;
    h.sum += value;
}

void Metrics::FrameSent(const std::string& line, int terminal, bool poll) {
    if (!poll)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++polls_[{{"line", line}, {"terminal", std::to_string(terminal)}}];
}

void Metrics::ExchangeEnded(const std::string& line, int terminal,
                            std::chrono::duration<double> took, const char* faultKind) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Labels labels = {{"line", line}, {"terminal", std::to_string(terminal)}};
    Observe(exchangeSeconds_[labels], kExchangeBounds, took.count());
    if (faultKind) {
        Labels kind = labels;
        kind.emplace_back("kind", faultKind);
        ++exchangeErrors_[kind];
    }
}

void Metrics::TerminalUp(const std::string& line, int terminal, bool up) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminalUp_[{{"line", line}, {"terminal", std::to_string(terminal)}}] = up ? 1 : 0;
}

void Metrics::LineUp(const std::string& line, bool up) {
    std::lock_guard<std::mutex> lock(mutex_);
    lineUp_[{{"line", line}}] = up ? 1 : 0;
}

void Metrics::TransitStored(const std::string& line, int terminal) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++transits_[{{"line", line}, {"terminal", std::to_string(terminal)}}];
}

void Metrics::CardDecided(const std::string& line, int terminal, bool admitted,
                          const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++decisions_[{{"line", line},
                  {"terminal", std::to_string(terminal)},
                  {"verdict", admitted ? "admitted" : "refused"},
                  {"reason", reason}}];
}

void Metrics::StoreCommit(std::chrono::duration<double> took) {
    std::lock_guard<std::mutex> lock(mutex_);
    Observe(commitSeconds_, kCommitBounds, took.count());
}

void Metrics::StoreOutage(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++outages_[{{"line", line}}];
}

void Metrics::EventClients(int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    eventClients_ += delta;
}

std::string Metrics::Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    Head(out, "px3700_polls_total", "counter", "Polls sent to a terminal.");
    Series(out, "px3700_polls_total", polls_);
    Head(out, "px3700_exchange_errors_total", "counter",
         "Exchanges with a terminal that failed, by kind of fault.");
    Series(out, "px3700_exchange_errors_total", exchangeErrors_);
    Head(out, "px3700_exchange_duration_seconds", "histogram",
         "From a request's frame sent to its reply read or given up.");
    for (const auto& [labels, h] : exchangeSeconds_)
        HistogramText(out, "px3700_exchange_duration_seconds", labels, h, kExchangeBounds);
    Head(out, "px3700_terminal_up", "gauge", "1 while the terminal answers its polls.");
    Series(out, "px3700_terminal_up", terminalUp_);
    Head(out, "px3700_line_up", "gauge", "1 while the line's port is open.");
    Series(out, "px3700_line_up", lineUp_);
    Head(out, "px3700_transits_stored_total", "counter", "Transits committed to the store.");
    Series(out, "px3700_transits_stored_total", transits_);
    Head(out, "px3700_card_decisions_total", "counter", "Cards decided, by verdict and reason.");
    Series(out, "px3700_card_decisions_total", decisions_);
    Head(out, "px3700_store_commit_duration_seconds", "histogram",
         "How long a transit's commit to the store took.");
    HistogramText(out, "px3700_store_commit_duration_seconds", Labels{}, commitSeconds_,
                  kCommitBounds);
    Head(out, "px3700_store_outages_total", "counter", "Times a line found the store unusable.");
    Series(out, "px3700_store_outages_total", outages_);
    Head(out, "px3700_event_clients", "gauge", "Clients following the live events.");
    out += "px3700_event_clients " + std::to_string(eventClients_) + "\n";
    return out;
}

host::TraceHook MeteringHook(Metrics& metrics, std::string line, host::TraceHook next) {
    // Per terminal, when its request went out; one line's thread calls the hook.
    auto sent = std::make_shared<std::map<int, std::chrono::steady_clock::time_point>>();
    return [&metrics, line = std::move(line), next = std::move(next),
            sent](const host::TraceEvent& e) {
        try {
            if (e.direction == host::Direction::to_terminal) {
                if (e.fault) {
                    metrics.ExchangeEnded(line, e.terminal, {}, host::Name(*e.fault));
                } else {
                    // "L001:I,1234\r": the command lies between the colon and the last comma.
                    const auto colon = e.bytes.find(':');
                    const auto comma = e.bytes.rfind(',');
                    const bool poll =
                        colon != std::string_view::npos && comma != std::string_view::npos &&
                        comma > colon &&
                        e.bytes.substr(colon + 1, comma - colon - 1) == wire::commands::kPoll;
                    metrics.FrameSent(line, e.terminal, poll);
                    (*sent)[e.terminal] = e.time;
                }
            } else {
                const auto it = sent->find(e.terminal);
                if (it != sent->end()) {
                    metrics.ExchangeEnded(line, e.terminal, e.time - it->second,
                                          e.fault ? host::Name(*e.fault) : nullptr);
                    sent->erase(it);
                } else if (e.fault) {
                    metrics.ExchangeEnded(line, e.terminal, {}, host::Name(*e.fault));
                }
            }
        } catch (const std::exception&) {
            // Memory for a new series: the count is lost, the line goes on.
        }
        if (next)
            next(e);
    };
}

} // namespace px3700::service
