/*
 * Turns the text of --port into a line that is then opened by name. Start tries an empty option
 * first, then the two prefixes, and takes other text as a device path without checking it. The
 * object returned owns the simulator or virtual line behind PortName, so it must be kept while
 * that line is in use.
 */
#include "PortLine.h"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "px3700/service/Values.h"
#include "px3700/sim/Simulator.h"
#include "px3700/sim/VirtualLine.h"

namespace px3700::cli {

namespace {

constexpr char kSimPrefix[] = "sim:";
constexpr char kVirtualPrefix[] = "virtual:";
constexpr char kDoor[] = "door.json";

bool Exists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
    // A search from position 0 backwards can match only at the very start, so a prefix further
    // along does not count.
    return text.rfind(prefix, 0) == 0;
}

class DevicePort final : public PortLine {
public:
    explicit DevicePort(std::string path) : path_(std::move(path)) {}
    const std::string& PortName() const override { return path_; }

private:
    std::string path_;
};

class SimulatedPort final : public PortLine {
public:
    explicit SimulatedPort(const std::string& scenario) {
        try {
            // A faulty scenario is the user's input and ends as a usage error; other exceptions
            // from the start count as port trouble.
            sim_ = px3700::sim::Simulator::FromFile(scenario);
        } catch (const px3700::sim::ScenarioError& e) {
            throw service::UsageError(std::string("--port: ") + e.what());
        } catch (const std::exception& e) {
            throw PortError("cannot start the simulated line of " + scenario + ": " + e.what());
        }
    }
    const std::string& PortName() const override { return sim_->Path(); }

private:
    std::unique_ptr<px3700::sim::Simulator> sim_;
};

// The terminals answer every frame written at once, on simulated time; the
// frame written takes its time on the line, so that rounds back to back move
// simulated time on, as on a real line.
class VirtualPort final : public PortLine {
public:
    VirtualPort(const std::string& name, const std::string& scenario) {
        try {
            line_.emplace(name, px3700::sim::LoadScenarioFile(scenario));
        } catch (const px3700::sim::ScenarioError& e) {
            throw service::UsageError(std::string("--port: ") + e.what());
        }
    }
    const std::string& PortName() const override { return line_->Name(); }

private:
    // Optional so that it can be built inside the constructor's try, where a bad scenario is
    // caught.
    std::optional<px3700::sim::VirtualLine> line_;
};

} // namespace

std::string DefaultScenario() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink writes no closing NUL, so the length comes from n. For /opt/bin/px3700 the
        // folder left is /opt/bin.
        std::string dir(self, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/'));
        const std::string installed = dir + "/../share/px3700/examples/" + kDoor;
        if (Exists(installed))
            return installed;
    }
    return {};
}

std::unique_ptr<PortLine> PortLine::Start(const std::string& portOption, std::FILE* err) {
    if (portOption.empty()) {
        const std::string scenario = DefaultScenario();
        if (scenario.empty())
            throw PortError("no --port given, and the built-in simulated line's scenario "
                            "(examples/door.json) is not installed");
        std::fprintf(err, "px3700: no --port given: running on the built-in simulated line (%s)\n",
                     scenario.c_str());
        return std::make_unique<SimulatedPort>(scenario);
    }
    // sizeof counts the closing NUL: the prefix takes 5 bytes, so the cut is at 4 and sim:a.json
    // leaves a.json.
    if (StartsWith(portOption, kSimPrefix))
        return std::make_unique<SimulatedPort>(portOption.substr(sizeof kSimPrefix - 1));
    // The line's name keeps the prefix; only the scenario's path loses it.
    if (StartsWith(portOption, kVirtualPrefix))
        return std::make_unique<VirtualPort>(portOption,
                                             portOption.substr(sizeof kVirtualPrefix - 1));
    return std::make_unique<DevicePort>(portOption);
}

} // namespace px3700::cli
