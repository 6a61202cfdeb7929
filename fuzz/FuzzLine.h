// A component on a scripted port under a virtual clock, made fresh for every
// input so that nothing one input leaves on the line reaches the next.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Px3700.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

namespace px3700::fuzz {

class FuzzLine {
public:
    // Opens the port unless told not to; records the messages when asked to.
    FuzzLine(bool open, bool recordMessages);
    ~FuzzLine();
    FuzzLine(const FuzzLine&) = delete;
    FuzzLine& operator=(const FuzzLine&) = delete;

    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    std::shared_ptr<px3700::testing::ScriptedPort> port;
    TPx3700 px{nullptr};
    std::vector<std::string> messages;
};

// Reports a broken rule with the input's description and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const std::string& what, const std::string& input);

inline void Check(const std::string& fault, const std::string& input) {
    if (!fault.empty())
        Fail(fault, input);
}

} // namespace px3700::fuzz
