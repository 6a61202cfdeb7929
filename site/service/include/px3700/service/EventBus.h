// What happens at a site, as it happens: the lines publish events (a transit
// stored, a card decided, a passage, a terminal or a line going down or coming
// back, a store outage) and readers (the API's live feed) take them in order,
// each with its time and an id that grows, from a window of the latest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace px3700::service {

struct SiteEvent {
    // Microseconds since the epoch at which it happened, made unique: ids grow
    // with time, so a reader that comes back with the last id it saw gets what
    // followed, from this window or from the store's rows after that time.
    std::int64_t id = 0;
    std::string type; // "transit_stored", "card_decided", "passage", ...
    std::chrono::system_clock::time_point time{};
    nlohmann::ordered_json data; // the event's own fields (line, terminal, ...)
};

class EventBus {
public:
    // How many of the latest events a reader that comes back may still get.
    static constexpr std::size_t kWindow = 4096;

    // Adds an event of `type` happening now with `data` and wakes the readers.
    // Returns its id. Any thread; never throws but std::bad_alloc.
    std::int64_t Publish(const std::string& type, nlohmann::ordered_json data);

    // An event that happened on another host of the site, at `time`: its
    // readers get it as any other, and it is not handed to the relay.
    std::int64_t PublishFrom(const std::string& type, std::chrono::system_clock::time_point time,
                             nlohmann::ordered_json data);

    // What every event published here (not those of other hosts) is handed
    // to as well, also after Close(): the relay to the other hosts of the
    // site. It runs under the bus's lock, so it must neither block, throw, nor
    // publish; empty: none. Any thread.
    using Relay = std::function<void(const SiteEvent&)>;
    void SetRelay(Relay relay);

    EventBus();

    // The events after `afterId`, oldest first, waiting up to `wait` for one
    // when there is none yet. `missedUpTo` (may be null) is set to the id (a
    // time) up to which events after `afterId` are no longer in the window
    // (they left it, or came before this bus), 0 when none are missed: a
    // reader looks for those in the store. Returns at once, empty, once
    // Close() was called. Any thread.
    std::vector<SiteEvent> After(std::int64_t afterId, std::chrono::milliseconds wait,
                                 std::int64_t* missedUpTo = nullptr);

    // The id of the latest event, 0 before the first.
    std::int64_t LastId();

    // Wakes and ends every reader, now and later. Any thread.
    void Close();

private:
    std::int64_t Add(const std::string& type, std::chrono::system_clock::time_point time,
                     nlohmann::ordered_json data, bool relayed);

    Relay relay_;
    std::mutex mutex_;
    std::condition_variable published_;
    std::deque<SiteEvent> window_;
    std::int64_t lastId_ = 0;
    std::int64_t dropped_ = 0; // the latest id not in the window: its start, or an event gone
    bool closed_ = false;
};

} // namespace px3700::service
