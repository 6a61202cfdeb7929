// A service among the other hosts of its site (a PostgreSQL store they
// share): it records itself as a host with the address of its API and says
// every few seconds that it is still there; it stores each event of its own
// bus for the others (announced with the server's NOTIFY), and publishes on
// its bus the events the others store, read after the last one it took. The
// listening connection is its own; lost, it is made again after a back-off,
// and what was stored meanwhile is read then, so nothing is missed. No
// broker but the database.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "px3700/service/EventBus.h"
#include "px3700/service/Log.h"

namespace px3700::service {

class SiteLink {
public:
    // How often a running host says it is there.
    static constexpr std::chrono::seconds kHeartbeat{5};
    // A host not heard from for this long is no longer taken as running
    // (several heartbeats missed, not one slow commit).
    static constexpr std::chrono::seconds kSilentAfter{20};
    // Events are kept in the store this long for the hosts to read.
    static constexpr std::chrono::hours kKeptEvents{24};
    // Most of this host's events waiting to be stored for the others; more
    // (a store away for long) are not shared, and the log says how many.
    static constexpr std::size_t kMostWaiting = 10000;
    // The back-off of the store's connections, doubling to its most.
    static constexpr std::chrono::milliseconds kRetryFirst{250};
    static constexpr std::chrono::milliseconds kRetryMost{10000};

    // Joins the site of the PostgreSQL store `location` as `host`, its API at
    // `api` (empty: none): starts relaying `bus` (not owned, must outlive
    // this) both ways. The store's failures are logged to `log` and tried
    // again; nothing throws but std::bad_alloc and std::system_error.
    SiteLink(std::string location, std::string host, std::string api, EventBus& bus, Log& log);
    // Stores the events still waiting (within a short grace), records the
    // host as stopped, and ends both threads.
    ~SiteLink();
    SiteLink(const SiteLink&) = delete;
    SiteLink& operator=(const SiteLink&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A SiteLink when `location` is a PostgreSQL store; none for a SQLite file,
// whose service shows its own lines only.
std::unique_ptr<SiteLink> JoinSite(const std::string& location, const std::string& host,
                                   const std::string& api, EventBus& bus, Log& log);

} // namespace px3700::service
