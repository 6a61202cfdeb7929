// A Windows host of TPx3700 and of the host engine, built against the installed
// tree: it creates the component with an owner, finds a missing port refused by
// both APIs with the Win32 reason, and says "windows host: ok" when all held.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Px3700.h"
#include "px3700/host/Host.h"
#include "win32/ErrorText.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

} // namespace

int main() {
    // Far above any port a test machine has.
    char missing[] = "COM250";
    {
        TComponent owner(nullptr);
        TPx3700* px = new TPx3700(&owner);
        Check(owner.ComponentCount() == 1, "the owner holds the component");
        Check(px->AbrePuerto(missing) == 0, "a missing port is not opened");
        char command[] = "I";
        char reply[TPx3700::BufferSize] = {};
        px->EnviarComando(command, 1, reply);
        Check(std::strcmp(reply, "ERROR: PX no abierto") == 0, std::string("reply ") + reply);
    } // the owner destroys the component

    auto line = px3700::host::Line::Open(missing);
    Check(!line.ok(), "the host engine does not open a missing port either");
    if (!line.ok()) {
        const auto reason = static_cast<DWORD>(line.error().reason);
        Check(reason == ERROR_FILE_NOT_FOUND, "reason " + std::to_string(reason));
        std::printf("%s: %s\n", missing, win32::ErrorText(reason).c_str());
    }
    // min and max are no macros here: a host may use std::min and std::max.
    Check(std::min(1, 2) == 1 && std::max(1, 2) == 2, "std::min and std::max");
    if (failures == 0)
        std::printf("windows host: ok\n");
    return failures == 0 ? 0 : 1;
}
