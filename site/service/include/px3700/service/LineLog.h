// What one line of the service tells its log: each transit, verdict, passage,
// alarm and fault as it comes; a terminal's fall once, a reminder while it
// stays down at most every kDownReminder, and its return once, with how long it
// was down; the line lost and back; the store's outages and the transits
// file's failures once at their start and once at their end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "px3700/service/LineRunner.h"
#include "px3700/service/Log.h"
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"

namespace px3700::service {

class LineLog final : public RunEvents, public StoreReports {
public:
    // How often a terminal that stays down is mentioned again: seldom enough
    // that a dead terminal does not fill the log at every retry, often enough
    // that a person reading the log's last minutes sees it.
    static constexpr std::chrono::minutes kDownReminder{5};

    // Events of the line `name` on `port` go to `log` (not owned; it must
    // outlive this). Times are the line's clock (host::Line::NowMs()).
    // `decider` (may be null, not owned) tells whether a card was decided from
    // the kept allow list, kept for `keptAllowList` while the store is down.
    LineLog(Log& log, std::string name, std::string port, const StoreDecider* decider = nullptr,
            std::chrono::hours keptAllowList = std::chrono::hours(0));

    void TransitStored(const host::Transit& t, const host::StoredTransit& stored,
                       const host::Status& ack) noexcept override;
    void StoreFailed(const host::Transit& t, const host::Error& e) noexcept override;
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) noexcept override;
    void CardRejected(int terminal, const host::Error& e,
                      const host::Status& sent) noexcept override;
    void PassageOpened(int terminal, int direction, const host::Status& s) noexcept override;
    void Alarm(int terminal) noexcept override;
    void TerminalDown(int terminal, const host::Error& e,
                      std::chrono::milliseconds retryIn) noexcept override;
    void TerminalUp(int terminal) noexcept override;
    void Fault(int terminal, const host::Error& e) noexcept override;
    void LineLost(const host::Error& e, std::chrono::milliseconds retryIn) noexcept override;
    void LineBack() noexcept override;
    void ClockSet(int terminal, const host::Status& s) noexcept override;

    void StoreDown(const std::string& why, std::chrono::milliseconds retryIn) noexcept override;
    void StoreBack(std::chrono::milliseconds downFor, std::int64_t transitsLeft,
                   std::int64_t keptDecisions) noexcept override;
    void KeptDecisionsDropped(std::int64_t dropped) noexcept override;
    void CopyFailed(const std::string& why) noexcept override;
    void CopyBack(std::int64_t missed) noexcept override;

private:
    struct Down {
        std::uint64_t sinceMs = 0; // when it fell
        std::uint64_t toldMs = 0;  // when the log last said so
    };

    Log& log_;
    std::string name_;
    std::string port_;
    const StoreDecider* decider_;
    std::chrono::hours keptAllowList_;
    std::map<int, Down> down_; // terminals down, by number
};

} // namespace px3700::service
