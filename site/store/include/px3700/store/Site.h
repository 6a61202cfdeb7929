// What the hosts of one site share beside the store's rows, on PostgreSQL: a
// row for each host (where its API answers, when it was last heard from) and
// every event each host publishes, announced to the others with the server's
// NOTIFY. A host reads the events of the others after the last one it took;
// a notification carries the new row's id and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "px3700/store/Store.h"

namespace px3700::store {

class Connection;

// The channel the new events are announced on.
constexpr char kEventChannel[] = "px3700_events";

struct HostRow {
    std::string name;
    std::string api; // the base address of its API ("https://gate-2:8443"); empty: none
    Time started{};
    Time seen{};                 // last heard from
    std::optional<Time> stopped; // empty while it runs
};

struct EventRow {
    std::int64_t id = 0; // given by the store, growing in the order rows are made
    std::string host;
    std::string type;
    Time happened{};
    std::string data; // one JSON object
};

// The hosts' rows and events of a PostgreSQL store whose schema is up to date
// (store::Open brought it there). Every call throws Failure when the server
// cannot do it; a connection found broken is opened again by the next call.
//
// Thread safety: calls are serialized; threads may share one.
class Site {
public:
    // Connects to `location` (a PostgreSQL location, see IsPostgresql).
    // Throws Failure for another location, a server that cannot be reached,
    // or a schema without the hosts' rows.
    explicit Site(const std::string& location);
    ~Site();
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // Records `host` as started (its stopped time emptied), or again.
    void RecordHost(const HostRow& host);
    // The host is still there at `at`; or stopped at `at`.
    void HostSeen(const std::string& name, Time at);
    void HostStopped(const std::string& name, Time at);
    // Every host, by name.
    std::vector<HostRow> Hosts();

    // Stores the event, announces its id on kEventChannel with the same
    // commit, and sets row.id.
    void Share(EventRow& row);
    // Up to `limit` events with an id above `afterId`, by id.
    std::vector<EventRow> EventsAfter(std::int64_t afterId, std::size_t limit);
    // The id of the latest event stored, 0 before the first.
    std::int64_t LastEventId();
    // Removes the events that happened before `before`; how many went.
    std::int64_t ForgetEventsBefore(Time before);

private:
    std::unique_ptr<Connection> db_;
    struct Lock;
    std::unique_ptr<Lock> lock_;
};

// A connection of its own that listens on kEventChannel.
class EventListener {
public:
    // Connects and listens, named "px3700 events WHO" among the server's
    // sessions. Throws Failure (masked, as store::Open's).
    EventListener(const std::string& location, const std::string& who);
    ~EventListener();
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

    // The ids announced since the last call, waiting up to `wait` for the
    // first when none is there yet (empty when none came). Throws Failure
    // once the connection is lost: a new listener takes over, and its owner
    // reads what was announced meanwhile from the rows. One thread at a time.
    std::vector<std::int64_t> Wait(std::chrono::milliseconds wait);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace px3700::store
