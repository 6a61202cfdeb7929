// The site's events in a window that readers follow.
#include "px3700/service/EventBus.h"

namespace px3700::service {

namespace {

std::int64_t MicrosNow(std::chrono::system_clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
}

} // namespace

EventBus::EventBus() : lastId_(MicrosNow(std::chrono::system_clock::now())), dropped_(lastId_) {}

std::int64_t EventBus::Publish(const std::string& type, nlohmann::ordered_json data) {
    return Add(type, std::chrono::system_clock::now(), std::move(data), true);
}

std::int64_t EventBus::PublishFrom(const std::string& type,
                                   std::chrono::system_clock::time_point time,
                                   nlohmann::ordered_json data) {
    return Add(type, time, std::move(data), false);
}

void EventBus::SetRelay(Relay relay) {
    std::lock_guard<std::mutex> lock(mutex_);
    relay_ = std::move(relay);
}

std::int64_t EventBus::Add(const std::string& type, std::chrono::system_clock::time_point time,
                           nlohmann::ordered_json data, bool relayed) {
    // The id is this bus's own reading of its clock, also for an event of
    // another host: a reader's cursor counts in this bus's ids only.
    const std::int64_t micros = MicrosNow(std::chrono::system_clock::now());
    std::lock_guard<std::mutex> lock(mutex_);
    // Two events in one microsecond, or a clock set back: the id still grows.
    const std::int64_t id = micros > lastId_ ? micros : lastId_ + 1;
    lastId_ = id;
    window_.push_back({id, type, time, std::move(data)});
    if (window_.size() > kWindow) {
        dropped_ = window_.front().id;
        window_.pop_front();
    }
    published_.notify_all();
    // Under the lock: the relay takes the events in the order of their ids.
    if (relayed && relay_)
        relay_(window_.back());
    return id;
}

std::vector<SiteEvent> EventBus::After(std::int64_t afterId, std::chrono::milliseconds wait,
                                       std::int64_t* missedUpTo) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only an event in the window wakes the reader: one that missed events gone
    // from it has nothing to take here, and must wait, not spin.
    published_.wait_for(
        lock, wait, [&] { return closed_ || (!window_.empty() && window_.back().id > afterId); });
    if (missedUpTo)
        *missedUpTo = afterId < dropped_ ? dropped_ : 0;
    std::vector<SiteEvent> events;
    if (closed_)
        return events;
    for (const SiteEvent& e : window_)
        if (e.id > afterId)
            events.push_back(e);
    return events;
}

std::int64_t EventBus::LastId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastId_;
}

void EventBus::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    published_.notify_all();
}

} // namespace px3700::service
