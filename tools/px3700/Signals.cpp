#include "Signals.h"

#include <unistd.h>

#include <csignal>

namespace px3700::cli {

namespace {

// Lock-free, so that the signal handler may set it (see CancelToken).
px3700::host::CancelToken stopToken;

extern "C" void OnStopSignal(int) {
    stopToken.Cancel();
    static const char kNote[] =
        "px3700: stopping now: the exchange under way is abandoned (a second signal ends the "
        "program at once)\n";
    // write() is safe in a signal handler; there is nothing to do if it fails.
    const ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    static_cast<void>(ignored);
}

} // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the second signal finds the default action and ends the
    // program. The token's Cancel() sets the event that every line's wait
    // watches, so the wait under way ends at once, whether or not the signal
    // interrupted its system call.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return stopToken.cancelled();
}

void RequestStop() {
    stopToken.Cancel();
}

void ClearStop() {
    stopToken.Reset();
}

const px3700::host::CancelToken& StopToken() {
    return stopToken;
}

} // namespace px3700::cli
