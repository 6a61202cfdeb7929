// A simulated line on the virtual clock: the simulator's terminal model behind a
// serial device whose bytes take their 9600-baud time on a px3700::testing::VirtualClock.
// Both the component and the host engine open it by name, so a door-latency run
// of many virtual minutes (the component waits a minute for a silent terminal)
// takes a second of wall time, and both sides see the same line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "px3700/sim/Line.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::bench {

class PacedLine {
public:
    // Every frame a host writes, with the virtual time it was written at.
    using WriteHook = std::function<void(std::uint64_t atMs, const std::string& frame)>;
    // Called at every call of the device with the time now: a benchmark puts its
    // card reads on the terminals here.
    using TickHook = std::function<void(std::uint64_t nowMs, px3700::sim::Line& line)>;

    // line: the terminals; replies go out at baud (10 bits a byte), requests take
    // their time to arrive too. The clock must be the active one while in use.
    PacedLine(px3700::sim::Line line, int baud, px3700::testing::VirtualClock& clock);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    const std::string& Name() const { return name_; }
    void OnWrite(WriteHook hook);
    void OnTick(TickHook hook);

    struct State;

private:
    std::string name_;
    std::shared_ptr<State> state_;
};

} // namespace px3700::bench
