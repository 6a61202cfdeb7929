// The Win32 wait on events and a serial port together: on a real pseudo-terminal
// (input, a hang-up, an event set by a signal handler) and on the virtual clock
// (one sleep for the whole wait).
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "px3700/testing/ScriptedPort.h"
#include "px3700/testing/VirtualClock.h"
#include "win32/windows.h"

namespace {

constexpr DWORD kLongMs = 120000; // a test that waited this long would be stopped

// A signal handler receives no argument of the test's choosing, so the event reaches it through
// this global.
HANDLE signalledEvent = nullptr;
extern "C" void SetEventFromHandler(int) {
    SetEvent(signalledEvent);
}

// A port on the slave of a pseudo-terminal whose master the case holds, and an
// event; the wait is on {event, port}.
struct WaitedPty {
    int master = -1;
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    WaitedPty() {
        char name[128];
        int slave = -1;
        // On failure the port stays INVALID_HANDLE_VALUE and the event null, which the test's
        // assertions catch before the case runs.
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        // This descriptor is not needed any more: the port opens the slave again by its path.
        close(slave);
        port =
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Raw, as a line is: a cooked terminal would hold input back until a line end.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (GetCommState(port, &dcb)) {
            dcb.BaudRate = 9600;
            SetCommState(port, &dcb);
        }
        // Manual reset and not set at first: once set, the event stays signalled until ResetEvent,
        // so a set that comes before the wait is not lost.
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~WaitedPty() {
        CloseHandle(event);
        CloseHandle(port);
        // A case that closes the master itself sets it to -1. Closing the same number twice could
        // hit a descriptor opened in between.
        if (master >= 0)
            close(master);
    }
};

struct WaitCase {
    const char* name;
    // Takes the pair by reference because a case may close the master and must record that for the
    // destructor.
    std::function<void(WaitedPty&)> before; // what happens before the wait begins
    DWORD timeoutMs;
    DWORD result;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitOnAPty : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitOnAPty, EndsAtTheFirstHandleSignalled) {
    WaitedPty w;
    ASSERT_NE(w.port, INVALID_HANDLE_VALUE);
    ASSERT_NE(w.event, nullptr);
    // Runs on the thread that waits afterwards, which the signal case relies on. An ASSERT inside
    // the step returns only from the step, and the wait below still takes place.
    GetParam().before(w);
    // The order fixes the results: WAIT_OBJECT_0 stands for the event and WAIT_OBJECT_0 + 1 for
    // the port.
    const HANDLE handles[] = {w.event, w.port};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, GetParam().timeoutMs), GetParam().result);
    // Measured in real time. The 30 seconds lie far above the 20 ms delays of the cases and far
    // below the 120 seconds of kLongMs, so a wait that only ran out its time fails here too.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "the wait must end at the signal, not at its time-out";
}

// Cases that expect WAIT_TIMEOUT use a time of 0 and so only look at the present state. The others
// wait long or without limit, so that a signal, not the clock, has to end them.
INSTANTIATE_TEST_SUITE_P(
    Win32Wait, WaitOnAPty,
    ::testing::Values(WaitCase{"nothing_within_the_time", [](WaitedPty&) {}, 0, WAIT_TIMEOUT},
                      WaitCase{"input_on_the_port",
                               [](WaitedPty& w) { ASSERT_EQ(write(w.master, "L", 1), 1); }, kLongMs,
                               WAIT_OBJECT_0 + 1},
                      WaitCase{"event_set_before", [](WaitedPty& w) { SetEvent(w.event); }, kLongMs,
                               WAIT_OBJECT_0},
                      WaitCase{"the_lowest_index_of_two_signalled",
                               [](WaitedPty& w) {
                                   // The port becomes ready first, yet the event wins: the index
                                   // decides, not the order in time.
                                   ASSERT_EQ(write(w.master, "L", 1), 1);
                                   SetEvent(w.event);
                               },
                               kLongMs, WAIT_OBJECT_0},
                      WaitCase{"reset_event_is_not_signalled",
                               [](WaitedPty& w) {
                                   SetEvent(w.event);
                                   ResetEvent(w.event);
                               },
                               0, WAIT_TIMEOUT},
                      WaitCase{"hang_up_of_the_port",
                               [](WaitedPty& w) {
                                   // A hang-up counts as a signal of the port, not as a failed
                                   // wait. The reader learns of the lost line from its next call.
                                   close(w.master);
                                   w.master = -1;
                               },
                               kLongMs, WAIT_OBJECT_0 + 1},
                      WaitCase{"event_set_by_another_thread",
                               [](WaitedPty& w) {
                                   // The handle is captured by value, as the detached thread runs
                                   // on after this step has returned. The delay lets the wait
                                   // begin first, but the result is the same if it does not, since
                                   // the event stays set.
                                   std::thread([e = w.event] {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       SetEvent(e);
                                   }).detach();
                               },
                               kLongMs, WAIT_OBJECT_0},
                      WaitCase{"event_set_by_a_signal_handler",
                               [](WaitedPty& w) {
                                   // Must be stored before the signal can arrive, because the
                                   // handler reads it.
                                   signalledEvent = w.event;
                                   struct sigaction action {};
                                   // The flags stay zero, so SA_RESTART is not set and the signal
                                   // can interrupt a blocking system call with EINTR. The wait
                                   // must still report the event and not an error.
                                   action.sa_handler = SetEventFromHandler;
                                   sigaction(SIGUSR1, &action, nullptr);
                                   // pthread_self is evaluated here, on the waiting thread, and
                                   // not inside the new one. The signal therefore lands on the
                                   // thread that is in the wait.
                                   std::thread([target = pthread_self()] {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       pthread_kill(target, SIGUSR1);
                                   }).detach();
                               },
                               INFINITE, WAIT_OBJECT_0}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

TEST(Win32Wait, RefusesWhatItCannotWaitOn) {
    // Events are manual-reset and unnamed only. The call below with a name is refused as well.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr) << "automatic reset";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // Waiting for all is refused even with a single handle, where it would mean the same as
    // waiting for one.
    EXPECT_EQ(WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_FAILED) << "wait for all";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
    ASSERT_TRUE(CloseHandle(event));
    // The first close ended the handle, so a second one reports an invalid handle.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    auto port = px3700::testing::ScriptedPort::Register("scripted:wait-closed");
    HANDLE h = CreateFileA("scripted:wait-closed", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    // The variable still holds the old value after the close. The wait must recognise it as closed
    // and fail, not time out.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << "a closed port";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// On the virtual clock a wait that nothing ends is one sleep of its whole time,
// and a set event ends it before any time passes.
TEST(Win32Wait, OnTheVirtualClockIsOneSleep) {
    px3700::testing::VirtualClock clock;
    // Declared after the clock and so destroyed before it: the clock is still there for as long as
    // it is installed.
    px3700::testing::ScopedClock installed(clock);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
    EXPECT_EQ(clock.Sleeps(), std::vector<DWORD>{1000});
    SetEvent(event);
    // The event is still set, so this wait adds nothing: the clock stays at the 1000 ms of the
    // first one.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(clock.NowMs(), 1000u);

    // A scripted port cannot be waited on: it is signalled at once, and its
    // reader waits in ReadFile's time-out.
    auto port = px3700::testing::ScriptedPort::Register("scripted:wait");
    HANDLE h = CreateFileA("scripted:wait", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Without the reset the event at index 0 would win, and the port's own signal would not show.
    ResetEvent(event);
    const HANDLE handles[] = {event, h};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 1000), WAIT_OBJECT_0 + 1);
    // Still 1000: the port ended the second wait without using any of its time.
    EXPECT_EQ(clock.NowMs(), 1000u);
    CloseHandle(h);
    CloseHandle(event);
}

} // namespace
