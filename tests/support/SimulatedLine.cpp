#include "SimulatedLine.h"

namespace px3700::testing {

SimulatedLine::SimulatedLine(const std::string& scenarioJson)
    : sim_(px3700::sim::Simulator::FromText(scenarioJson, "test scenario")) {}

const std::string& SimulatedLine::Path() const {
    return sim_->Path();
}

std::vector<std::string> SimulatedLine::Received() {
    return sim_->With([](px3700::sim::Line& line) {
        return std::vector<std::string>(line.heard.begin(), line.heard.end());
    });
}

SimulatedLine::~SimulatedLine() = default;

} // namespace px3700::testing
