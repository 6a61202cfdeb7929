// What one line of the service tells its log: each transit, verdict, passage,
// alarm and fault as it comes; a terminal's fall once, a reminder while it
// stays down at most every kDownReminder, and its return once, with how long it
// was down; the line lost and back.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "px3700/service/LineRunner.h"
#include "px3700/service/Log.h"

namespace px3700::service {

class LineLog final : public RunEvents {
public:
    // How often a terminal that stays down is mentioned again: seldom enough
    // that a dead terminal does not fill the log at every retry, often enough
    // that a person reading the log's last minutes sees it.
    static constexpr std::chrono::minutes kDownReminder{5};

    // Events of the line `name` on `port` go to `log` (not owned; it must
    // outlive this). Times are the line's clock (host::Line::NowMs()).
    LineLog(Log& log, std::string name, std::string port);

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

private:
    struct Down {
        std::uint64_t sinceMs = 0; // when it fell
        std::uint64_t toldMs = 0;  // when the log last said so
    };

    Log& log_;
    std::string name_;
    std::string port_;
    std::map<int, Down> down_; // terminals down, by number
};

} // namespace px3700::service
