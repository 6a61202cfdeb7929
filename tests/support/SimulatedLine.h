// A simulated line for any test: terminals played from a scenario on a
// pseudo-terminal, served by a thread of the test process.
//
//   SimulatedLine line(R"({"terminals": [{"number": 1, "alarm": true}]})");
//   px.AbrePuerto(const_cast<char*>(line.Path().c_str()));
//   ...
//   EXPECT_FALSE(line.With([](px3700::sim::Line& l) { return l.At(1).alarm; }));
//
// The scenario format is described in sim/README.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "px3700/sim/Simulator.h"

namespace px3700::testing {

class SimulatedLine {
public:
    // JSON text of a scenario; starts the line in a thread on a pty. Throws
    // px3700::sim::ScenarioError for a bad scenario.
    explicit SimulatedLine(const std::string& scenarioJson);
    // The slave path for AbrePuerto.
    const std::string& Path() const;
    // Runs f(px3700::sim::Line&) under the line's lock, to read or change terminal state.
    template <class F> auto With(F f) { return sim_->With(std::move(f)); }
    // The request frames the line received so far (CR left off), oldest first.
    std::vector<std::string> Received();
    // Stops the thread, closes the pty.
    ~SimulatedLine();

private:
    std::unique_ptr<px3700::sim::Simulator> sim_;
};

} // namespace px3700::testing
