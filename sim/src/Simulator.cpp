/*
 * Ties a scenario, an endpoint and a server together into one running simulator, with a control
 * channel on request. The constructor starts the server thread, so from then on the line is
 * changed through With() or the channel, both of which use the server's line.
 */
#include "px3700/sim/Simulator.h"

namespace px3700::sim {

std::unique_ptr<Simulator> Simulator::FromFile(const std::string& scenarioPath, Options options) {
    return std::make_unique<Simulator>(LoadScenarioFile(scenarioPath), std::move(options));
}

std::unique_ptr<Simulator> Simulator::FromText(const std::string& scenarioJson,
                                               const std::string& name, Options options) {
    return std::make_unique<Simulator>(LoadScenario(scenarioJson, name), std::move(options));
}

Simulator::Simulator(Line line, Options options) : pace_(options.pace) {
    // Reload() repeats this, because a freshly loaded line brings its own baud.
    if (options.pace)
        line.baud = 9600;
    std::unique_ptr<Endpoint> endpoint =
        options.device.empty() ? Endpoint::OpenPty()
                               : Endpoint::OpenDevice(options.device, options.deviceBaud);
    server_ =
        std::make_unique<Server>(std::move(line), std::move(endpoint), std::move(options.log));
    server_->Start();
}

Simulator::~Simulator() {
    // The channel was given the server's mutex and line, so it has to go first.
    control_.reset();
    server_->Stop();
}

void Simulator::StartControl(const std::string& path) {
    if (control_)
        throw ControlError(path + ": the simulator's control channel is open on " +
                           control_->Path());
    control_ = std::make_unique<ControlChannel>(path, server_->Mutex(), server_->GetLine());
    control_->Start();
}

std::string Simulator::ControlPath() const {
    return control_ ? control_->Path() : std::string();
}

void Simulator::Reload(const std::string& scenarioPath) {
    // Loaded before the line is touched: if loading throws, the running line stays as it was.
    Line fresh = LoadScenarioFile(scenarioPath);
    With([&](Line& line) {
        if (pace_)
            fresh.baud = 9600;
        line = std::move(fresh);
    });
}

void Simulator::Save(const std::string& scenarioPath) {
    // Copied inside With() and written outside it, so slow file output does not hold up the
    // server.
    const Line copy = With([](Line& line) { return line; });
    SaveScenarioFile(copy, scenarioPath);
}

void Simulator::Stop(const std::string& saveTo) {
    control_.reset(); // no change comes in after the state is saved
    // The thread is joined here, so no request changes the line while it is saved.
    server_->Stop();
    if (!saveTo.empty())
        SaveScenarioFile(server_->GetLine(), saveTo);
}

} // namespace px3700::sim
