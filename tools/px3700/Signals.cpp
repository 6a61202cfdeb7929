#include "Signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace px3700::cli {

namespace {

// Lock-free, so that the signal handler may set it (see CancelToken).
px3700::host::CancelToken stopToken;
// Set by the handler, taken by the poll between its rounds.
std::atomic<bool> hangup{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

extern "C" void OnHangup(int) {
    hangup.store(true, std::memory_order_relaxed);
}

extern "C" void OnStopSignal(int) {
    stopToken.Cancel();
    static const char kNote[] =
        "px3700: stopping now: the exchange under way is abandoned (a second signal ends the "
        "program at once)\n";
    // write() is safe in a signal handler; there is nothing to do if it fails.
    const ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    static_cast<void>(ignored);
}

void Handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

} // namespace

void InstallStopHandlers() {
    // SA_RESETHAND: the second signal finds the default action and ends the
    // program. The token's Cancel() sets the event that every line's wait
    // watches, so the wait under way ends at once, whether or not the signal
    // interrupted its system call.
    Handle(SIGINT, OnStopSignal, SA_RESETHAND);
    Handle(SIGTERM, OnStopSignal, SA_RESETHAND);
}

void InstallHangupHandler() {
    // Every hangup is handled so (no SA_RESETHAND): a rotation a day, for years.
    Handle(SIGHUP, OnHangup, SA_RESTART);
}

bool TakeHangup() {
    return hangup.exchange(false, std::memory_order_relaxed);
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
