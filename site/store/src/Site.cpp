// The hosts' rows and the shared events of a site on PostgreSQL, and the
// connection that listens for new events.
#include "px3700/store/Site.h"

#include <mutex>

#include "PostgresConnection.h"
#include "Rows.h"
#include "px3700/store/Time.h"

namespace px3700::store {

namespace {

// The schema that holds the hosts' rows and the events.
constexpr int kSiteSchema = 2;

// A listener that heard nothing for this long asks the server whether it is
// still there: a connection that died without a word is found so.
constexpr std::chrono::seconds kQuietCheck{30};

std::unique_ptr<PostgresConnection> Connect(const std::string& location) {
    if (!IsPostgresql(location))
        throw Failure("hosts share a site only on a PostgreSQL store, not on " +
                      Printable(location));
    return std::make_unique<PostgresConnection>(location);
}

} // namespace

struct Site::Lock {
    std::mutex mutex;
};

Site::Site(const std::string& location) : db_(Connect(location)), lock_(std::make_unique<Lock>()) {
    const auto rows = db_->Run("SELECT MAX(version) FROM schema_version", {}, true);
    const int version = rows.empty() || !rows[0][0] ? 0 : static_cast<int>(Number(rows[0], 0));
    if (version < kSiteSchema)
        throw Failure("the store's schema is at version " + std::to_string(version) +
                      ", without the hosts of a site: run px3700 serve of this version first");
}

Site::~Site() = default;

void Site::RecordHost(const HostRow& host) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    db_->Run("INSERT INTO hosts (name, api, started, seen, stopped) VALUES ($1, $2, $3, $4, NULL) "
             "ON CONFLICT (name) DO UPDATE SET api = excluded.api, started = excluded.started, "
             "seen = excluded.seen, stopped = NULL",
             {host.name, host.api, StoredTime(host.started), StoredTime(host.seen)}, true);
}

void Site::HostSeen(const std::string& name, Time at) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    db_->Run("UPDATE hosts SET seen = $2 WHERE name = $1", {name, StoredTime(at)}, true);
}

void Site::HostStopped(const std::string& name, Time at) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    db_->Run("UPDATE hosts SET seen = $2, stopped = $2 WHERE name = $1", {name, StoredTime(at)},
             true);
}

std::vector<HostRow> Site::Hosts() {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    std::vector<HostRow> hosts;
    for (const Row& r :
         db_->Run("SELECT name, api, started, seen, stopped FROM hosts ORDER BY name", {}, true)) {
        HostRow h;
        h.name = Need(r, 0);
        h.api = Need(r, 1);
        h.started = TimeAt(r, 2);
        h.seen = TimeAt(r, 3);
        if (r[4])
            h.stopped = TimeAt(r, 4);
        hosts.push_back(std::move(h));
    }
    return hosts;
}

void Site::Share(EventRow& row) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    // One statement: the row and its announcement commit together, and the
    // others are told only of a row they can read. Not run twice: a second
    // run would store the event twice.
    const auto rows =
        db_->Run(std::string("WITH e AS (INSERT INTO site_events (host, type, happened, data) "
                             "VALUES ($1, $2, $3, $4) RETURNING id) "
                             "SELECT id, pg_notify('") +
                     kEventChannel + "', CAST(id AS TEXT)) FROM e",
                 {row.host, row.type, StoredTime(row.happened), row.data}, false);
    if (rows.empty())
        throw Failure("the store did not return the new event's key");
    row.id = Number(rows[0], 0);
}

std::vector<EventRow> Site::EventsAfter(std::int64_t afterId, std::size_t limit) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    std::vector<EventRow> events;
    for (const Row& r : db_->Run("SELECT id, host, type, happened, data FROM site_events "
                                 "WHERE id > $1 ORDER BY id LIMIT " +
                                     std::to_string(limit),
                                 {std::to_string(afterId)}, true)) {
        EventRow e;
        e.id = Number(r, 0);
        e.host = Need(r, 1);
        e.type = Need(r, 2);
        e.happened = TimeAt(r, 3);
        e.data = Need(r, 4);
        events.push_back(std::move(e));
    }
    return events;
}

std::int64_t Site::LastEventId() {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    const auto rows = db_->Run("SELECT MAX(id) FROM site_events", {}, true);
    return rows.empty() || !rows[0][0] ? 0 : Number(rows[0], 0);
}

std::int64_t Site::ForgetEventsBefore(Time before) {
    std::lock_guard<std::mutex> lock(lock_->mutex);
    return static_cast<std::int64_t>(
        db_->Run("DELETE FROM site_events WHERE happened < $1 RETURNING id", {StoredTime(before)},
                 true)
            .size());
}

struct EventListener::Impl {
    std::unique_ptr<PostgresConnection> db;
    std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
};

EventListener::EventListener(const std::string& location, const std::string& who)
    : impl_(std::make_unique<Impl>()) {
    impl_->db = Connect(location);
    // Named, so that the server's list of sessions shows what it is for.
    impl_->db->Run("SELECT set_config('application_name', $1, false)", {"px3700 events " + who},
                   false);
    impl_->db->Run(std::string("LISTEN ") + kEventChannel, {}, false);
}

EventListener::~EventListener() = default;

std::vector<std::int64_t> EventListener::Wait(std::chrono::milliseconds wait) {
    std::vector<std::int64_t> ids;
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& payload : impl_->db->Notifications(wait)) {
        // Only this program announces on the channel; anything else is no id.
        try {
            std::size_t used = 0;
            const long long id = std::stoll(payload, &used);
            if (used == payload.size())
                ids.push_back(id);
        } catch (const std::exception&) {
        }
    }
    if (!ids.empty()) {
        impl_->heard = now;
    } else if (now - impl_->heard >= kQuietCheck) {
        // Notifications() found it whole just now: a statement on it that
        // fails says it is gone, and nothing opens it again behind the LISTEN.
        impl_->db->Run("SELECT 1", {}, false);
        impl_->heard = now;
    }
    return ids;
}

} // namespace px3700::store
