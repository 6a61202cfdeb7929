// A host-engine Line on a scripted port and a virtual clock, and a port that can
// hang up (win32/HangUpPort.h): what the host engine's unit tests stand on.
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
#include "win32/HangUpPort.h"
#include "win32/ScriptedPort.h"
#include "win32/SerialDevice.h"
#include "win32/VirtualClock.h"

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
        : name(FreshPortName("host")), port(win32::ScriptedPort::Register(name)),
          line(OpenLine(name, options)) {}

    void Answer(const std::string& body) { port->QueueReply(win32::Bytes(Framed(body))); }
    void AnswerRaw(const win32::Reply& reply) { port->QueueReply(reply); }
    std::vector<std::string> Frames() const { return port->WrittenFrames(); }

    win32::VirtualClock clock;
    win32::ScopedClock installed{clock};
    std::string name;
    std::shared_ptr<win32::ScriptedPort> port;
    host::Line line;
};

} // namespace px3700::testing
