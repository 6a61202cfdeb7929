// Win32 events over eventfd, and the wait on events and serial ports together, so
// that a host's wait for input, a deadline or a cancellation is one poll().
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

#include "SystemError.h"
#include "Waitable.h"
#include "win32/Clock.h"
#include "win32/windows.h"

namespace {

// Tells a live event from any other pointer where no table may be looked at (a
// signal handler's SetEvent).
constexpr std::uint32_t kEventMagic = 0x45564e54u; // "EVNT"

struct Event {
    std::uint32_t magic = kEventMagic;
    int fd = -1; // readable while set
    std::atomic<bool> set{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "SetEvent must be lock-free");

std::mutex& EventsMutex() {
    static std::mutex m;
    return m;
}
std::set<Event*>& Events() {
    static std::set<Event*> events;
    return events;
}

bool LiveEvent(Event* e) {
    std::lock_guard<std::mutex> lock(EventsMutex());
    return Events().count(e) != 0;
}

// A handle of the stand-in's own events, without a lock (async-signal-safe).
Event* AsEvent(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return nullptr;
    auto* e = static_cast<Event*>(h);
    return e->magic == kEventMagic ? e : nullptr;
}

std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One handle of a wait, as poll() sees it.
struct Waited {
    Event* event = nullptr;
    int fd = -1; // -1: a port that cannot be waited on, so signalled at once
};

// The lowest index signalled now without a system call (a set event, a port with
// no descriptor), or -1.
int SignalledNow(const Waited* waited, DWORD n) {
    for (DWORD i = 0; i < n; ++i)
        if (waited[i].event != nullptr ? waited[i].event->set.load() : waited[i].fd < 0)
            return static_cast<int>(i);
    return -1;
}

// One poll() of every handle for up to ms (-1: no limit); the lowest index ready,
// -1 when none was, -2 on failure (error set).
int PollOnce(const Waited* waited, DWORD n, int ms) {
    pollfd fds[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < n; ++i)
        fds[i] = pollfd{waited[i].fd, POLLIN, 0};
    const int ready = ::poll(fds, n, ms);
    if (ready < 0) {
        if (errno == EINTR)
            return -1;
        SetLastError(win32::Win32ErrorFromErrno(errno));
        return -2;
    }
    for (DWORD i = 0; i < n && ready > 0; ++i)
        if (fds[i].revents != 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

namespace win32 {

bool CloseEvent(HANDLE h) {
    auto* e = static_cast<Event*>(h);
    {
        std::lock_guard<std::mutex> lock(EventsMutex());
        if (Events().erase(e) == 0)
            return false;
    }
    ::close(e->fd);
    e->magic = 0;
    delete e;
    return true;
}

} // namespace win32

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    if (!bManualReset || lpName != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(win32::Win32ErrorFromErrno(errno));
        return nullptr;
    }
    auto* e = new Event;
    e->fd = fd;
    {
        std::lock_guard<std::mutex> lock(EventsMutex());
        Events().insert(e);
    }
    if (bInitialState)
        SetEvent(e);
    return e;
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    Event* e = AsEvent(hEvent);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!e->set.exchange(true)) {
        const std::uint64_t one = 1;
        // Cannot fail short of a counter of 2^64 - 1 sets without a reset.
        const ssize_t ignored = ::write(e->fd, &one, sizeof one);
        static_cast<void>(ignored);
    }
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    Event* e = AsEvent(hEvent);
    if (e == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (e->set.exchange(false)) {
        std::uint64_t count = 0;
        const ssize_t ignored = ::read(e->fd, &count, sizeof count);
        static_cast<void>(ignored);
    }
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr || bWaitAll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Waited waited[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        if (win32::SerialDevice* device = win32::SerialDeviceOf(lpHandles[i])) {
            waited[i].fd = device->InputDescriptor();
            continue;
        }
        auto* e = static_cast<Event*>(lpHandles[i]);
        if (!LiveEvent(e)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        waited[i].event = e;
        waited[i].fd = e->fd;
    }
    int index = SignalledNow(waited, nCount);
    if (index >= 0)
        return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    if (!win32::SystemClockActive()) {
        // A test clock: its time passes in its own sleep; the ports are looked at
        // before and after it.
        index = PollOnce(waited, nCount, 0);
        if (index == -1) {
            win32::ActiveClock().SleepMs(dwMilliseconds);
            index = SignalledNow(waited, nCount);
            if (index == -1)
                index = PollOnce(waited, nCount, 0);
        }
    } else {
        // One poll() for the whole wait; a signal that interrupts it without
        // setting an event only makes it go on for what is left.
        const std::uint64_t end = NowMs() + dwMilliseconds;
        for (;;) {
            int ms = -1;
            if (dwMilliseconds != INFINITE) {
                const std::uint64_t now = NowMs();
                const std::uint64_t left = now < end ? end - now : 0;
                ms = left > 60000 ? 60000 : static_cast<int>(left);
            }
            index = PollOnce(waited, nCount, ms);
            if (index != -1 || ms == 0 || (dwMilliseconds != INFINITE && NowMs() >= end))
                break;
        }
    }
    if (index == -2)
        return WAIT_FAILED;
    return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
