// What a line of the service tells the site's live feed and its counters: each
// event of the line's run published on the event bus and counted in the
// metrics, then handed on to the line's log.
#pragma once

#include <string>

#include "px3700/service/EventBus.h"
#include "px3700/service/LineRunner.h"
#include "px3700/service/Metrics.h"
#include "px3700/store/TimeZone.h"

namespace px3700::service {

class SiteFeed final : public RunEvents {
public:
    // Events of the line `line` of `host`; `bus`, `metrics` and `next` (may be
    // null) are not owned and must outlive this. A transit's terminal_time is
    // read in `zone`, the site's.
    SiteFeed(EventBus& bus, Metrics& metrics, std::string host, std::string line, RunEvents* next,
             store::TimeZone zone = store::TimeZone::Host());

    void TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                       const host::Status& ack) noexcept override;
    void StoreFailed(const host::Transit& t, const host::Error& e) noexcept override;
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override;
    void CardRejected(int terminal, const host::Error& e,
                      const host::Status& sent) noexcept override;
    void PassageOpened(int terminal, int direction, const host::Status& s) noexcept override;
    void Alarm(int terminal) noexcept override;
    void Idle(int terminal) noexcept override;
    void TerminalDown(int terminal, const host::Error& e,
                      std::chrono::milliseconds retryIn) noexcept override;
    void TerminalUp(int terminal) noexcept override;
    void Fault(int terminal, const host::Error& e) noexcept override;
    void LineLost(const host::Error& e, std::chrono::milliseconds retryIn) noexcept override;
    void LineBack() noexcept override;
    void RoundEnded() noexcept override;
    void Drained() noexcept override;
    void ClockSet(int terminal, const host::Status& s) noexcept override;

    // From now on every event is handed on to `next` (may be null, not owned).
    void SetNext(RunEvents* next) noexcept;
    // The line's port was opened (true) or the line's run is over (false).
    void LineOpen(bool open) noexcept;
    // The store could not be opened or written: an outage, once until it is back.
    void StoreOutage(const std::string& why) noexcept;

private:
    // Publishes `type` with the line's name, `terminal` (when not the line's)
    // and `data`; a failure (memory) loses the event, never the line.
    void Publish(const char* type, int terminal, nlohmann::ordered_json data) noexcept;

    EventBus& bus_;
    Metrics& metrics_;
    std::string host_;
    std::string line_;
    RunEvents* next_;
    store::TimeZone zone_;
    bool storeOut_ = false;
};

} // namespace px3700::service
