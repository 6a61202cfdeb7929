// The hosts of a site as its status shows them: each running, stopped, or
// silent (not heard from for longer than SiteLink::kSilentAfter while its
// row says it runs: gone without a word). The lines and terminals of a silent
// host are not shown up, since nobody knows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "px3700/store/Site.h"
#include "px3700/store/Store.h"

namespace px3700::service {

// Why a line or terminal of a silent host is shown down.
constexpr char kSilentHostDetail[] = "its host is not heard from";

// The hosts recorded in the store at `location`: those of a PostgreSQL store
// that several hosts share as a site; none for another store, or one that
// cannot be read as a site (a schema without hosts yet). One connection
// serves every Read (a watch reads once a second); it is opened again after
// a failure.
class RecordedHosts {
public:
    explicit RecordedHosts(std::string location);
    ~RecordedHosts();
    RecordedHosts(const RecordedHosts&) = delete;
    RecordedHosts& operator=(const RecordedHosts&) = delete;

    std::vector<store::HostRow> Read();

private:
    std::string location_;
    std::unique_ptr<store::Site> site_;
};

// "running", "stopped" or "silent" at `now`.
const char* HostState(const store::HostRow& host, store::Time now);

// Since when it is in that state: when it started (running) or stopped, or
// when it was last heard from (silent).
store::Time HostSince(const store::HostRow& host, store::Time now);

// Each state of a silent host's that says up is shown down, kSilentHostDetail.
void MarkSilentHosts(std::vector<store::StateRow>& states, const std::vector<store::HostRow>& hosts,
                     store::Time now);

// [{"host", "api", "state", "since", "seen"}, ...], by name: since is when it
// started (running) or stopped, or when it was last heard from (silent).
nlohmann::ordered_json HostsJson(const std::vector<store::HostRow>& hosts, store::Time now);

// The hosts other than `self` that hold a line named `line` (recorded in
// `states`, not taken out of their configuration), by name: where an
// operation on that line is to be sent. A host with a line state but no row
// of its own is named with an empty address.
std::vector<store::HostRow> HostsHolding(const std::string& line, const std::string& self,
                                         const std::vector<store::StateRow>& states,
                                         const std::vector<store::HostRow>& hosts);

} // namespace px3700::service
