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
#include "px3700/service/StoreDecider.h"
#include "px3700/service/StoreSink.h"

namespace px3700::service {

class LineLog final : public RunEvents {
public:
    // How often a terminal that stays down is mentioned again: seldom enough
    // that a dead terminal does not fill the log at every retry, often enough
    // that a person reading the log's last minutes sees it.
    static constexpr std::chrono::minutes kDownReminder{5};

    // Events of the line `name` on `port` go to `log`; `sink` and `decider`
    // tell what became of a transit and of a card. None is owned; all must
    // outlive the log. Times are the line's clock (host::Line::NowMs()).
    LineLog(Log& log, std::string name, std::string port, const StoreSink& sink,
            const StoreDecider& decider);

    void TransitStored(const host::Transit& t, const host::Status& ack) override;
    void StoreFailed(const host::Transit& t, const host::Error& e) override;
    void CardDecided(const host::CardRequest& r, const host::Verdict& v,
                     const host::Status& sent) override;
    void CardRejected(int terminal, const host::Error& e, const host::Status& sent) override;
    void PassageOpened(int terminal, int direction, const host::Status& s) override;
    void Alarm(int terminal) override;
    void TerminalDown(int terminal, const host::Error& e,
                      std::chrono::milliseconds retryIn) override;
    void TerminalUp(int terminal) override;
    void Fault(int terminal, const host::Error& e) override;
    void LineLost(const host::Error& e, std::chrono::milliseconds retryIn) override;
    void LineBack() override;
    void ClockSet(int terminal, const host::Status& s) override;

private:
    struct Down {
        std::uint64_t sinceMs = 0; // when it fell
        std::uint64_t toldMs = 0;  // when the log last said so
    };

    Log& log_;
    std::string name_;
    std::string port_;
    const StoreSink& sink_;
    const StoreDecider& decider_;
    std::map<int, Down> down_; // terminals down, by number
};

} // namespace px3700::service
