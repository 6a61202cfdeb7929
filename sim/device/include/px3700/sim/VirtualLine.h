// The simulated terminals as a serial device of the platform's port registry,
// on a clock of their own: what `px3700 --port virtual:SCENARIO.json` talks to.
// Every frame written is answered at once and takes its time on the line (10
// bits a character at 9600 baud); a pause of the reply becomes reads
// that find nothing, each lasting the read time-out that the line has set, so
// a silent terminal's time-outs and the pause before a passage take no wall
// time.
//
// It belongs to the simulator's side: the terminals are the simulator's own
// model (px3700::sim::Line), and only the device seam of the platform is shared
// with the hosts, as a real serial port would be.
#pragma once

#include <memory>
#include <string>

#include "px3700/sim/Line.h"

namespace px3700::sim {

class VirtualLine {
public:
    // Registers `name` for the terminals of `line` and installs the line's
    // clock as the platform's active clock, until the line is gone. One
    // virtual line at a time in a process (the clock is the process's).
    VirtualLine(std::string name, Line line);
    ~VirtualLine();
    VirtualLine(const VirtualLine&) = delete;
    VirtualLine& operator=(const VirtualLine&) = delete;

    const std::string& Name() const { return name_; }

private:
    struct State;
    class Device;
    class Clock;

    std::string name_;
    std::shared_ptr<State> state_;
    std::unique_ptr<Clock> clock_;
};

} // namespace px3700::sim
