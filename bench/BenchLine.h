// Lines for the benchmarks: a component on a scripted port answered by a
// responder, and a component on a canned device that allocates nothing, so that
// what an exchange allocates can be told apart from the scripted port's own
// bookkeeping.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Px3700.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::bench {

// The command text inside a request frame: between the head's colon and the
// comma before the checksum.
std::string CommandOf(const std::string& frame);

using Responder = std::function<px3700::testing::Reply(const std::string& written)>;

// An open component on a scripted port whose responder answers every write.
class ScriptedBenchLine {
public:
    explicit ScriptedBenchLine(Responder responder);
    ~ScriptedBenchLine();
    ScriptedBenchLine(const ScriptedBenchLine&) = delete;
    ScriptedBenchLine& operator=(const ScriptedBenchLine&) = delete;

    // A fresh port under a fresh name: the scripted port records every write,
    // and a long run would otherwise keep them all.
    void Renew();

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    TPx3700 px{nullptr};

private:
    void Open();

    Responder responder_;
    std::shared_ptr<px3700::testing::ScriptedPort> port_;
    std::string name_;
};

// An open component on a device that answers every write with one fixed reply
// and allocates nothing while it does.
class CannedLine {
public:
    explicit CannedLine(std::string reply);
    ~CannedLine();
    CannedLine(const CannedLine&) = delete;
    CannedLine& operator=(const CannedLine&) = delete;

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    TPx3700 px{nullptr};

    struct Script {
        std::string reply;
        std::size_t next = 0; // next byte of reply to read; reply.size(): none pending
    };

private:
    Script script_;
    std::string name_;
};

// Registers a port under a fresh name whose device answers every write with
// script.reply and allocates nothing (the device of CannedLine), for any host to
// open; the caller unregisters it. script must outlive the port.
std::string RegisterCannedPort(CannedLine::Script& script);

} // namespace px3700::bench
