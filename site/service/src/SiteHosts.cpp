// The hosts of a site, running, stopped or silent, and what that makes of
// their lines' states.
#include "px3700/service/SiteHosts.h"

#include <map>

#include "px3700/service/SiteLink.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/store/Time.h"

namespace px3700::service {

// Judges hosts by their stored rows at a given time: a recorded stop wins, then a last sign of
// life older than kSilentAfter makes a host silent, and otherwise it runs. MarkSilentHosts,
// HostSince and HostsJson build on that verdict, so they need the same now to agree. RecordedHosts
// reads the rows, and HostsHolding finds the other hosts that have a line.
const char* HostState(const store::HostRow& host, store::Time now) {
    if (host.stopped)
        return "stopped";
    return now - host.seen > SiteLink::kSilentAfter ? "silent" : "running";
}

void MarkSilentHosts(std::vector<store::StateRow>& states, const std::vector<store::HostRow>& hosts,
                     store::Time now) {
    // Points into hosts, which must stay unchanged during the call.
    std::map<std::string, const store::HostRow*> silent;
    for (const store::HostRow& h : hosts)
        if (HostState(h, now) == std::string("silent"))
            silent[h.name] = &h;
    for (store::StateRow& s : states) {
        const auto h = silent.find(s.host);
        // A row already down keeps its own time and detail.
        if (h == silent.end() || !s.up)
            continue;
        s.up = false;
        s.since = h->second->seen;
        s.detail = kSilentHostDetail;
    }
}

RecordedHosts::RecordedHosts(std::string location) : location_(std::move(location)) {}

RecordedHosts::~RecordedHosts() = default;

// Empty also when the location is not PostgreSQL or the reading fails, so it does not prove that
// there are no hosts.
std::vector<store::HostRow> RecordedHosts::Read() {
    if (!store::IsPostgresql(location_))
        return {};
    try {
        if (!site_)
            site_ = std::make_unique<store::Site>(location_);
        return site_->Hosts();
    } catch (const store::Failure&) {
        // Dropped so that the next Read opens a new connection.
        site_.reset();
        return {};
    }
}

store::Time HostSince(const store::HostRow& host, store::Time now) {
    const std::string state = HostState(host, now);
    // "stopped" is returned only when the optional holds a time, so it can be dereferenced.
    return state == "stopped" ? *host.stopped : state == "silent" ? host.seen : host.started;
}

nlohmann::ordered_json HostsJson(const std::vector<store::HostRow>& hosts, store::Time now) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const store::HostRow& h : hosts) {
        list.push_back(
            {{"host", h.name},
             {"api", h.api.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(h.api)},
             {"state", HostState(h, now)},
             {"since", store::LocalText(HostSince(h, now))},
             {"seen", store::LocalText(h.seen)}});
    }
    return list;
}

// The map gives each host once, sorted by name.
std::vector<store::HostRow> HostsHolding(const std::string& line, const std::string& self,
                                         const std::vector<store::StateRow>& states,
                                         const std::vector<store::HostRow>& hosts) {
    std::map<std::string, store::HostRow> holding;
    for (const store::StateRow& s : states) {
        if (s.line != line || s.host == self || s.terminal != store::kLineItself ||
            (!s.up && s.detail == kRetiredDetail))
            continue;
        // A host without a row in hosts is still returned, with only its name filled in.
        holding[s.host].name = s.host;
    }
    for (const store::HostRow& h : hosts) {
        const auto it = holding.find(h.name);
        if (it != holding.end())
            it->second = h;
    }
    std::vector<store::HostRow> out;
    for (auto& [name, h] : holding)
        out.push_back(std::move(h));
    return out;
}

} // namespace px3700::service
