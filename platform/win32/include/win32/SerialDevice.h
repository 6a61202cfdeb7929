// The device behind a serial handle: one interface, several backends (termios,
// a test's scripted device). The Win32 calls of windows.h hold the time-outs and
// the handle table; a backend only moves bytes and line settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "win32/windows.h"

namespace win32 {

// The kernel's RS-485 mode of a port, for a half-duplex two-wire line: RTS
// raised while sending and dropped after, with the delays around a send.
struct Rs485 {
    std::uint32_t delayBeforeSendMs = 0; // RTS raised this long before the first bit
    std::uint32_t delayAfterSendMs = 0;  // and held this long after the last one
};

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Each returns ERROR_SUCCESS (0) or the error code that GetLastError() reports.
    virtual DWORD GetState(DCB& dcb) = 0;
    virtual DWORD SetState(const DCB& dcb) = 0;
    virtual DWORD SetTimeouts(const COMMTIMEOUTS&) { return ERROR_SUCCESS; }
    // Reads up to size bytes, returning when size bytes came or timeoutMs passed
    // (timeoutMs < 0: no limit; 0: what is buffered now). got is what came.
    virtual DWORD Read(void* buffer, DWORD size, long long timeoutMs, DWORD& got) = 0;
    // Win32's "return what has arrived" read: what is buffered now, at once; with
    // nothing buffered, waits up to timeoutMs for the first byte and returns as soon
    // as one comes, with what has come by then. got 0: nothing within timeoutMs.
    // This default knows only Read; a backend that can read what is there in one
    // call (termios) does so instead.
    virtual DWORD ReadArrived(void* buffer, DWORD size, long long timeoutMs, DWORD& got) {
        got = 0;
        if (size == 0)
            return ERROR_SUCCESS;
        DWORD error = Read(buffer, 1, timeoutMs, got);
        if (error != ERROR_SUCCESS || got == 0 || size == 1)
            return error;
        DWORD more = 0;
        error = Read(static_cast<char*>(buffer) + 1, size - 1, 0, more);
        got += more;
        return error;
    }
    // The descriptor that poll() reports readable while input is buffered, or in
    // error once the device is gone: what WaitForMultipleObjects waits on for this
    // port, together with events. -1: the device has none; a wait then takes its
    // input as there at once, and the reader waits in ReadFile's own time-out.
    virtual int InputDescriptor() const { return -1; }
    virtual DWORD Write(const void* buffer, DWORD size, long long timeoutMs, DWORD& written) = 0;
    virtual DWORD Escape(DWORD function) = 0;
    virtual DWORD Purge(DWORD flags) = 0;
    // Puts the device in RS-485 mode: ERROR_NOT_SUPPORTED when it has none,
    // ERROR_INVALID_PARAMETER when it refuses these settings.
    virtual DWORD SetRs485(const Rs485&) { return ERROR_NOT_SUPPORTED; }
    // Restores what open changed and releases the device. Called once.
    virtual DWORD Close() = 0;
};

// Makes the device of a registered port name; sets error and returns null to refuse.
using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(DWORD& error)>;

// Which registration of a name holds it: each RegisterPort gives a new one.
using PortRegistration = std::uint64_t;

// The port-name registry: the hook through which a test library (px3700_testing)
// puts its own devices behind names for CreateFileA. Names that are not registered
// are opened as device paths on termios. Registering a name again replaces the
// earlier registration. Returns the new registration (never 0).
// Thread safety: the registry may be used from several threads.
PortRegistration RegisterPort(const std::string& name, DeviceFactory factory);
// Ends the name whatever registration holds it.
void UnregisterPort(const std::string& name);
// Ends the name only while registration still holds it, so that an owner whose name
// was taken over by a newer registration leaves that one alone. Returns whether it
// ended the name.
bool UnregisterPort(const std::string& name, PortRegistration registration);

// An extension of the stand-in, called after the open: puts the open port of
// that name (as CreateFileA was given it) in RS-485 mode. Returns ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND when no port of that name is open, or the device's error
// (ERROR_NOT_SUPPORTED: no RS-485 mode; ERROR_INVALID_PARAMETER: settings
// refused). Thread safety: as the Win32 calls on the port.
DWORD SetPortRs485(const std::string& name, const Rs485& settings);

// An extension of the stand-in: whether the input of the open port handle can be
// waited on (WaitForMultipleObjects watches its descriptor), as a device's can
// whose bytes come at the line's speed; false for a device without one (a
// test's scripted device, whose wait takes its input as there at once) and for
// a handle that is no open port. Thread safety: any thread.
bool PortIsWaitable(HANDLE handle);

// Opens a device path on termios (exclusive, raw, non-blocking underneath).
std::unique_ptr<SerialDevice> OpenTermiosDevice(const char* path, DWORD& error);

} // namespace win32
