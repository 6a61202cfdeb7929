#include "PortLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Values.h"
#include "px3700sim/Simulator.h"
#include "win32/ScriptedPort.h"
#include "win32/VirtualClock.h"

#ifndef PX3700_SOURCE_EXAMPLES
#define PX3700_SOURCE_EXAMPLES ""
#endif

namespace px3700host {

namespace {

constexpr char kSimPrefix[] = "sim:";
constexpr char kVirtualPrefix[] = "virtual:";
constexpr char kDoor[] = "door.json";

bool Exists(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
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
            sim_ = px3700sim::Simulator::FromFile(scenario);
        } catch (const px3700sim::ScenarioError& e) {
            throw UsageError(std::string("--port: ") + e.what());
        } catch (const std::exception& e) {
            throw PortError("cannot start the simulated line of " + scenario + ": " + e.what());
        }
    }
    const std::string& PortName() const override { return sim_->Path(); }

private:
    std::unique_ptr<px3700sim::Simulator> sim_;
};

// The terminals answer every frame written at once; a pause of the reply
// becomes reads that find nothing, each lasting the read time-out that the
// line has set, on the virtual clock. The frame written takes its time on the
// line (10 bits a character at the terminals' 9600 baud), so that rounds back
// to back move simulated time on, as on a real line.
class VirtualPort final : public PortLine {
    static constexpr std::uint64_t kBaud = 9600;
    static constexpr std::uint64_t kBitsPerChar = 10; // start, 8 data, stop

public:
    VirtualPort(const std::string& name, const std::string& scenario) : name_(name) {
        try {
            line_ = px3700sim::LoadScenarioFile(scenario);
        } catch (const px3700sim::ScenarioError& e) {
            throw UsageError(std::string("--port: ") + e.what());
        }
        port_ = win32::ScriptedPort::Register(name_);
        port_->SetResponder([this](const std::string& written) { return Answer(written); });
    }
    const std::string& PortName() const override { return name_; }

private:
    win32::Reply Answer(const std::string& written) {
        win32::Reply reply;
        const std::uint64_t chars = written.size();
        // A read that finds nothing waits ReadTotalTimeoutConstant: so many of
        // them make a pause.
        const long long readMs = std::max<long long>(port_->Timeouts().ReadTotalTimeoutConstant, 1);
        std::size_t start = 0;
        for (std::size_t cr = written.find('\r'); cr != std::string::npos;
             start = cr + 1, cr = written.find('\r', start)) {
            const px3700sim::Outcome out = line_.Receive(written.substr(start, cr - start));
            for (const px3700sim::Chunk& chunk : out.tx.chunks) {
                reply.EmptyReads(static_cast<int>((chunk.delay.count() + readMs - 1) / readMs));
                reply.Bytes(chunk.bytes);
            }
        }
        clock_.Advance((chars * kBitsPerChar * 1000 + kBaud - 1) / kBaud);
        return reply;
    }

    std::string name_;
    px3700sim::Line line_;
    win32::VirtualClock clock_;
    win32::ScopedClock installed_{clock_};
    std::shared_ptr<win32::ScriptedPort> port_;
};

} // namespace

std::string DefaultScenario() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.erase(dir.rfind('/'));
        const std::string installed = dir + "/../share/px3700/examples/" + kDoor;
        if (Exists(installed))
            return installed;
    }
    const std::string source = std::string(PX3700_SOURCE_EXAMPLES) + "/" + kDoor;
    if (Exists(source))
        return source;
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
    if (StartsWith(portOption, kSimPrefix))
        return std::make_unique<SimulatedPort>(portOption.substr(sizeof kSimPrefix - 1));
    if (StartsWith(portOption, kVirtualPrefix))
        return std::make_unique<VirtualPort>(portOption,
                                             portOption.substr(sizeof kVirtualPrefix - 1));
    return std::make_unique<DevicePort>(portOption);
}

} // namespace px3700host
