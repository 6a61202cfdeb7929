// The host's row, its events out to the site and the others' events in.
#include "px3700/service/SiteLink.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "px3700/service/EventCursor.h"
#include "px3700/store/Site.h"

namespace px3700::service {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// How long the stop waits for the last events to be stored.
constexpr milliseconds kDrainGrace{3000};
// How long the listener waits for a notification before it looks at the stop.
constexpr milliseconds kListenTick{200};
// Rows of the others' events read at once.
constexpr std::size_t kReadPage = 500;
// How often events older than kKeptEvents are removed.
constexpr std::chrono::minutes kForgetEvery{60};

// A back-off that doubles from its first to its most, and starts over.
class Backoff {
public:
    milliseconds Next() {
        const milliseconds now = next_;
        next_ = std::min(next_ * 2, SiteLink::kRetryMost);
        return now;
    }
    void Reset() { next_ = SiteLink::kRetryFirst; }

private:
    milliseconds next_ = SiteLink::kRetryFirst;
};

store::Time Now() {
    return std::chrono::system_clock::now();
}

} // namespace

struct SiteLink::State {
    std::string location;
    std::string host;
    std::string api;
    EventBus& bus;
    Log& log;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<SiteEvent> waiting; // this host's events, to be stored
    std::size_t notShared = 0;     // dropped since the last report
    bool stopping = false;
    std::thread out, in;

    State(std::string l, std::string h, std::string a, EventBus& b, Log& g)
        : location(std::move(l)), host(std::move(h)), api(std::move(a)), bus(b), log(g) {}

    // Waits up to `wait` or until stopping; whether stopping.
    bool Sleep(milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex);
        return wake.wait_for(lock, wait, [&] { return stopping; });
    }

    void Relay(const SiteEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (waiting.size() >= kMostWaiting) {
            ++notShared;
            return;
        }
        waiting.push_back(e);
        wake.notify_all();
    }

    void Out();
    void In();
    bool ShareWaiting(store::Site& site, SteadyClock::time_point until);
};

// This host's row and events: shared in the order published; a failure keeps
// the event waiting and the store is tried again after a back-off.
void SiteLink::State::Out() {
    std::unique_ptr<store::Site> site;
    bool recorded = false, down = false;
    Backoff backoff;
    auto heartbeat = SteadyClock::now();
    auto forgot = SteadyClock::now() - kForgetEvery;
    for (;;) {
        bool stop = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_until(lock, heartbeat, [&] { return stopping || !waiting.empty(); });
            stop = stopping;
        }
        try {
            if (!site)
                site = std::make_unique<store::Site>(location);
            if (!recorded) {
                site->RecordHost({host, api, Now(), Now(), std::nullopt});
                recorded = true;
                log.Event("site_joined", {{"host", host}, {"api", api}});
            }
            if (SteadyClock::now() >= heartbeat) {
                site->HostSeen(host, Now());
                heartbeat = SteadyClock::now() + kHeartbeat;
            }
            if (SteadyClock::now() - forgot >= kForgetEvery) {
                site->ForgetEventsBefore(Now() - kKeptEvents);
                forgot = SteadyClock::now();
            }
            const bool drained = ShareWaiting(*site, stop ? SteadyClock::now() + kDrainGrace
                                                          : SteadyClock::time_point::max());
            if (down) {
                down = false;
                log.Event("site_store_back", {});
            }
            backoff.Reset();
            if (stop) {
                if (!drained) {
                    std::size_t left = 0;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        left = waiting.size();
                    }
                    log.Event("site_events_not_shared", {{"count", left}});
                }
                site->HostStopped(host, Now());
                return;
            }
        } catch (const store::Failure& e) {
            site.reset(); // opened afresh: the server may have restarted
            const milliseconds retry = backoff.Next();
            if (!down) {
                down = true;
                log.Event("site_store_down", {{"error", e.what()}, {"retry_ms", retry.count()}});
            }
            if (stop)
                return;
            heartbeat = SteadyClock::now() + retry;
            if (Sleep(retry))
                stop = true;
            // Stopping while the store is away: one more try within the grace.
            if (stop) {
                try {
                    store::Site last(location);
                    ShareWaiting(last, SteadyClock::now() + kDrainGrace);
                    last.HostStopped(host, Now());
                } catch (const store::Failure&) {
                }
                return;
            }
        }
    }
}

// Stores the waiting events, oldest first, until none is left (true) or
// `until` passes. Throws store::Failure; the event that failed stays first.
bool SiteLink::State::ShareWaiting(store::Site& site, SteadyClock::time_point until) {
    for (;;) {
        SiteEvent e;
        std::size_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::swap(dropped, notShared);
            if (waiting.empty() || SteadyClock::now() >= until) {
                notShared += dropped;
                if (dropped == 0)
                    return waiting.empty();
            } else {
                e = waiting.front();
            }
        }
        if (dropped != 0) {
            log.Event("site_events_not_shared", {{"count", dropped}});
            continue;
        }
        store::EventRow row{0, host, e.type, e.time,
                            e.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
        site.Share(row);
        std::lock_guard<std::mutex> lock(mutex);
        waiting.pop_front();
    }
}

// The others' events: listen, then read every row after the cursor; lost,
// listen again after a back-off and read what came meanwhile.
void SiteLink::State::In() {
    std::unique_ptr<store::EventListener> listener;
    std::unique_ptr<store::Site> rows;
    std::unique_ptr<EventCursor> cursor;
    bool lost = false;
    Backoff backoff;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
        }
        try {
            bool read = false;
            if (!listener) {
                // Listening first, reading then: a row stored in between is
                // read now and announced again, never lost.
                listener = std::make_unique<store::EventListener>(location, host);
                rows = std::make_unique<store::Site>(location);
                if (!cursor)
                    cursor = std::make_unique<EventCursor>(rows->LastEventId());
                read = true;
            }
            std::size_t caughtUp = 0;
            // Read on an announcement, and while a hole is waited for (the
            // rows above it may be more than a page).
            const bool announced = !listener->Wait(read ? milliseconds(0) : kListenTick).empty();
            if (read || announced || cursor->Waiting()) {
                for (;;) {
                    const auto page = rows->EventsAfter(cursor->Floor(), kReadPage);
                    std::size_t fresh = 0;
                    for (const store::EventRow& r : page) {
                        if (!cursor->Take(r.id, SteadyClock::now()))
                            continue;
                        ++fresh;
                        if (r.host == host)
                            continue;
                        auto data = nlohmann::ordered_json::parse(r.data, nullptr, false);
                        if (!data.is_object())
                            continue;
                        if (!data.contains("host"))
                            data["host"] = r.host;
                        bus.PublishFrom(r.type, r.happened, std::move(data));
                        ++caughtUp;
                    }
                    // A page of rows all taken already sits above a hole:
                    // the rest is read when the hole fills or is given up.
                    if (page.size() < kReadPage || fresh == 0)
                        break;
                }
            }
            cursor->GiveUpOld(SteadyClock::now());
            if (lost) {
                lost = false;
                log.Event("site_events_back", {{"caught_up", caughtUp}});
            }
            backoff.Reset();
        } catch (const store::Failure& e) {
            listener.reset();
            rows.reset();
            const milliseconds retry = backoff.Next();
            if (!lost) {
                lost = true;
                log.Event("site_events_lost", {{"error", e.what()}, {"retry_ms", retry.count()}});
            }
            if (Sleep(retry))
                return;
        }
    }
}

SiteLink::SiteLink(std::string location, std::string host, std::string api, EventBus& bus, Log& log)
    : state_(
          std::make_unique<State>(std::move(location), std::move(host), std::move(api), bus, log)) {
    State& s = *state_;
    bus.SetRelay([&s](const SiteEvent& e) { s.Relay(e); });
    s.out = std::thread([&s] { s.Out(); });
    s.in = std::thread([&s] { s.In(); });
}

SiteLink::~SiteLink() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
        s.wake.notify_all();
    }
    s.in.join();
    s.out.join();
    s.bus.SetRelay({});
}

std::unique_ptr<SiteLink> JoinSite(const std::string& location, const std::string& host,
                                   const std::string& api, EventBus& bus, Log& log) {
    if (!store::IsPostgresql(location))
        return nullptr;
    return std::make_unique<SiteLink>(location, host, api, bus, log);
}

} // namespace px3700::service
