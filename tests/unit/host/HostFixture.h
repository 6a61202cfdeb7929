// A host-engine Line on a scripted port and a virtual clock, and a port that can
// hang up (px3700/testing/HangUpPort.h): what the host engine's unit tests stand on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScriptedLine.h"
#include "px3700/host/Host.h"
#include "px3700/testing/HangUpPort.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"
#include "win32/SerialDevice.h"

namespace px3700::testing {

inline std::string FreshPortName(const char* kind) {
    static std::atomic<int> next{0};
    return std::string("scripted:") + kind + std::to_string(++next);
}

// Opens a port that must open; a failure ends the test.
inline host::Line OpenLine(const std::string& name, host::LineOptions options = {}) {
    auto line = host::Line::Open(name, options);
    EXPECT_TRUE(line.ok()) << (line.ok() ? "" : line.error().what());
    if (!line.ok())
        std::abort();
    return std::move(line).value();
}

// A Line on a scripted port; time runs on a virtual clock.
struct HostLine {
    explicit HostLine(host::LineOptions options = {})
        : name(FreshPortName("host")), port(px3700::testing::ScriptedPort::Register(name)),
          line(OpenLine(name, options)) {}

    void Answer(const std::string& body) { port->QueueReply(px3700::testing::Bytes(Framed(body))); }
    void AnswerRaw(const px3700::testing::Reply& reply) { port->QueueReply(reply); }
    std::vector<std::string> Frames() const { return port->WrittenFrames(); }

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    std::string name;
    std::shared_ptr<px3700::testing::ScriptedPort> port;
    host::Line line;
};

} // namespace px3700::testing
