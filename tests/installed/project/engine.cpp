// A new host on the installed host engine (Px3700::host) and its own test library:
// a silent terminal gives a time-out after the line's 250 ms, which pass at once
// on the virtual clock; a sound one gives its reply. Exit code 0 when both did.
#include <cstdio>

#include "px3700/host/Host.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

int main() {
    using namespace px3700::host;
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register("scripted:host-engine");
    port->QueueReply(px3700::testing::Silence());
    port->QueueReply(px3700::testing::Bytes("L001:R,0405\r"));

    auto line = Line::Open("scripted:host-engine");
    if (!line) {
        std::fprintf(stderr, "FAILED: %s\n", line.error().what());
        return 1;
    }
    const auto silent = Poll(*line, 1);
    const bool timedOut = !silent && silent.code() == Errc::timeout && clock.NowMs() == 250u;
    const auto sound = Poll(*line, 1);
    const bool answered = sound && sound->code() == 'R';
    if (!timedOut || !answered) {
        std::fprintf(stderr, "FAILED: time-out %d after %llu ms, reply %d\n", timedOut,
                     static_cast<unsigned long long>(clock.NowMs()), answered);
        return 1;
    }
    std::printf("host engine: a silent terminal timed out after 250 ms, then 'R'\n");
    return 0;
}
