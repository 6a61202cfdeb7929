// A simulated line in the calling process: the terminals of a scenario served
// on a pseudo-terminal (or a serial device) by a background thread.
//
//   auto sim = px3700::sim::Simulator::FromFile("examples/door.json");
//   OpenTheHost(sim->Path());                    // the path a host opens
//   sim->With([](px3700::sim::Line& line) { line.At(1).alarm = true; });
//   sim->StartControl("/tmp/gate.ctl");          // for px3700-sim ctl, ControlClient
//   sim->Stop("state.json");                     // stops, then saves the state
//
// Start-up errors throw: ScenarioError for the scenario, std::system_error for
// the line's end.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "px3700/sim/ControlChannel.h"
#include "px3700/sim/Scenario.h"
#include "px3700/sim/Server.h"

namespace px3700::sim {

struct Options {
    std::string device; // a serial device to serve instead of a new pseudo-terminal
    int deviceBaud = 9600;
    bool pace = false; // replies go out at 9600 baud whatever the scenario says
    LogSink log;       // every frame in and out
};

class Simulator {
public:
    static std::unique_ptr<Simulator> FromFile(const std::string& scenarioPath,
                                               Options options = {});
    static std::unique_ptr<Simulator> FromText(const std::string& scenarioJson,
                                               const std::string& name = "scenario",
                                               Options options = {});
    Simulator(Line line, Options options);
    ~Simulator(); // stops, without saving

    const std::string& Path() const { return server_->Path(); }

    // Runs f(Line&) under the line's lock and returns what it returns.
    template <class F> auto With(F f) {
        std::lock_guard<std::mutex> lock(server_->Mutex());
        return f(server_->GetLine());
    }

    // Replaces the terminals' state by a scenario file's; on an error the
    // running state stays as it was and ScenarioError is thrown.
    void Reload(const std::string& scenarioPath);
    // Writes the current state as a scenario file.
    void Save(const std::string& scenarioPath);
    // Stops serving; then saves the state when given a path. Idempotent.
    void Stop(const std::string& saveTo = "");

    // Opens the control channel on `path` (ControlChannel.h) beside the line;
    // Stop closes it first. Throws ControlError; one channel per simulator
    // (a second call throws too). Call it from the thread that owns the
    // simulator, as Stop.
    void StartControl(const std::string& path);
    // The control socket's path; empty when no channel is open.
    std::string ControlPath() const;

private:
    bool pace_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<ControlChannel> control_;
};

} // namespace px3700::sim
