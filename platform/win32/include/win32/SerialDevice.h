// The device behind a serial handle: one interface, several backends (termios,
// a test's scripted device). The Win32 calls of windows.h hold the time-outs and
// the handle table; a backend only moves bytes and line settings.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win32/windows.h"

namespace win32 {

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
    virtual DWORD Write(const void* buffer, DWORD size, long long timeoutMs, DWORD& written) = 0;
    virtual DWORD Escape(DWORD function) = 0;
    virtual DWORD Purge(DWORD flags) = 0;
    // Restores what open changed and releases the device. Called once.
    virtual DWORD Close() = 0;
};

// Makes the device of a registered port name; sets error and returns null to refuse.
using DeviceFactory = std::function<std::unique_ptr<SerialDevice>(DWORD& error)>;

// Puts a device behind a port name for CreateFileA; names that are not registered
// are opened as device paths on termios. Registering a name again replaces it.
void RegisterPort(const std::string& name, DeviceFactory factory);
void UnregisterPort(const std::string& name);

// Opens a device path on termios (exclusive, raw, non-blocking underneath).
std::unique_ptr<SerialDevice> OpenTermiosDevice(const char* path, DWORD& error);

} // namespace win32
