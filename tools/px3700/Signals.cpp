#include "Signals.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace px3700host {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void OnStopSignal(int) {
    stopRequested = 1;
    static const char kNote[] =
        "px3700: stopping after the current exchange (a second signal stops at once)\n";
    // write() is safe in a signal handler; there is nothing to do if it fails.
    const ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    static_cast<void>(ignored);
}

} // namespace

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: nothing waits on a bare system call here. SA_RESETHAND:
    // the second signal finds the default action and ends the program.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
    return stopRequested != 0;
}

void RequestStop() {
    stopRequested = 1;
}

void ClearStop() {
    stopRequested = 0;
}

void PauseUnlessStopped(int ms) {
    // In slices: the signal may be taken by another thread (the simulated
    // line's) and then interrupts no sleep here.
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!StopRequested()) {
        const auto left = end - steady_clock::now();
        if (left <= nanoseconds::zero())
            break;
        std::this_thread::sleep_for(std::min<nanoseconds>(left, milliseconds(20)));
    }
}

} // namespace px3700host
