// A host's own test built on the installed Px3700::testing: the component polls a
// scripted terminal that never answers, on a virtual clock, so the minute the
// component waits passes at once and can be checked. Exit code 0 when it did.
#include <cstdio>
#include <cstring>
#include <string>

#include "Px3700.h"
#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"

int main() {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    auto port = px3700::testing::ScriptedPort::Register("scripted:host-door");
    port->QueueReply(px3700::testing::Silence());

    TPx3700 px(nullptr);
    char name[] = "scripted:host-door";
    char reply[TPx3700::BufferSize] = {};
    if (px.AbrePuerto(name) != 1) {
        std::fprintf(stderr, "FAILED: AbrePuerto on the scripted port\n");
        return 1;
    }
    px.SimpleInterrogation(1, reply);
    px.CierraPuerto();

    // Ten empty one-byte reads of 5000 x 1 + 1000 ms each.
    const bool waited = clock.NowMs() == 60000u;
    const bool sent = port->WrittenFrames() == std::vector<std::string>{"L001:I,0396\r"};
    const bool timedOut = std::strcmp(reply, "ERROR: Respuesta fuera de tiempo") == 0;
    if (!waited || !sent || !timedOut) {
        std::fprintf(stderr, "FAILED: waited %llu ms, reply \"%s\"\n",
                     static_cast<unsigned long long>(clock.NowMs()), reply);
        return 1;
    }
    std::printf("host test: a silent terminal timed out after %llu virtual ms\n",
                static_cast<unsigned long long>(clock.NowMs()));
    return 0;
}
