// The Win32 serial calls: a table of open handles over SerialDevice backends.
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Waitable.h"
#include "win32/SerialDevice.h"
#include "win32/windows.h"

namespace {

struct SerialHandle {
    std::unique_ptr<win32::SerialDevice> device;
    COMMTIMEOUTS timeouts{};
    std::string name; // as CreateFileA was given it
};

thread_local DWORD lastError = ERROR_SUCCESS;

std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
std::set<SerialHandle*>& Handles() {
    static std::set<SerialHandle*> handles;
    return handles;
}
struct RegisteredPort {
    win32::PortRegistration registration;
    win32::DeviceFactory factory;
};
std::map<std::string, RegisteredPort>& Ports() {
    static std::map<std::string, RegisteredPort> ports;
    return ports;
}
win32::PortRegistration lastRegistration = 0; // under TableMutex()

// The live handle behind h, or null with ERROR_INVALID_HANDLE set.
SerialHandle* Lookup(HANDLE h) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto* sh = static_cast<SerialHandle*>(h);
    if (Handles().count(sh) == 0) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return sh;
}

BOOL Result(DWORD error) {
    if (error != ERROR_SUCCESS) {
        lastError = error;
        return FALSE;
    }
    return TRUE;
}

// Win32's "return what has arrived" mode: ReadIntervalTimeout and
// ReadTotalTimeoutMultiplier MAXDWORD and a constant between them: a read returns
// at once with what is buffered, or waits up to the constant for the first byte.
bool ReturnsWhatHasArrived(const COMMTIMEOUTS& t) {
    return t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
}

long long TotalTimeout(DWORD multiplier, DWORD constant, DWORD bytes) {
    return static_cast<long long>(multiplier) * bytes + constant;
}

} // namespace

namespace win32 {

PortRegistration RegisterPort(const std::string& name, DeviceFactory factory) {
    std::lock_guard<std::mutex> lock(TableMutex());
    const PortRegistration registration = ++lastRegistration;
    Ports()[name] = RegisteredPort{registration, std::move(factory)};
    return registration;
}

void UnregisterPort(const std::string& name) {
    std::lock_guard<std::mutex> lock(TableMutex());
    Ports().erase(name);
}

SerialDevice* SerialDeviceOf(HANDLE handle) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto* sh = static_cast<SerialHandle*>(handle);
    return Handles().count(sh) == 0 ? nullptr : sh->device.get();
}

bool PortIsWaitable(HANDLE handle) {
    const SerialDevice* device = SerialDeviceOf(handle);
    return device != nullptr && device->InputDescriptor() >= 0;
}

bool UnregisterPort(const std::string& name, PortRegistration registration) {
    std::lock_guard<std::mutex> lock(TableMutex());
    auto it = Ports().find(name);
    if (it == Ports().end() || it->second.registration != registration)
        return false;
    Ports().erase(it);
    return true;
}

DWORD SetPortRs485(const std::string& name, const Rs485& settings) {
    SerialHandle* open = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        for (SerialHandle* sh : Handles())
            if (sh->name == name)
                open = sh;
    }
    if (open == nullptr)
        return ERROR_FILE_NOT_FOUND;
    return open->device->SetRs485(settings);
}

} // namespace win32

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING ||
        (dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // Every port is taken exclusively; a shared open is not offered by the devices.
    if (dwShareMode != 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    win32::DeviceFactory factory;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Ports().find(lpFileName);
        if (it != Ports().end())
            factory = it->second.factory;
    }
    DWORD error = ERROR_SUCCESS;
    std::unique_ptr<win32::SerialDevice> device =
        factory ? factory(error) : win32::OpenTermiosDevice(lpFileName, error);
    if (!device) {
        lastError = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
        return INVALID_HANDLE_VALUE;
    }
    auto* sh = new SerialHandle{std::move(device), {}, lpFileName};
    std::lock_guard<std::mutex> lock(TableMutex());
    Handles().insert(sh);
    return sh;
}

BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpDCB == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    const DWORD length = lpDCB->DCBlength;
    const DWORD error = sh->device->GetState(*lpDCB);
    lpDCB->DCBlength = length;
    return Result(error);
}

BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpDCB == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    return Result(sh->device->SetState(*lpDCB));
}

BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpCommTimeouts == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    *lpCommTimeouts = sh->timeouts;
    return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpCommTimeouts == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    const DWORD error = sh->device->SetTimeouts(*lpCommTimeouts);
    if (error == ERROR_SUCCESS)
        sh->timeouts = *lpCommTimeouts;
    return Result(error);
}

BOOL WINAPI EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    return Result(sh->device->Escape(dwFunc));
}

BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags) {
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    return Result(sh->device->Purge(dwFlags));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0)
        return Result(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = sh->timeouts;
    if (ReturnsWhatHasArrived(t)) {
        DWORD got = 0;
        const DWORD error = sh->device->ReadArrived(lpBuffer, nNumberOfBytesToRead,
                                                    t.ReadTotalTimeoutConstant, got);
        if (lpNumberOfBytesRead != nullptr)
            *lpNumberOfBytesRead = got;
        return Result(error);
    }
    long long timeout;
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        timeout = t.ReadIntervalTimeout == MAXDWORD ? 0 : -1;
    else
        timeout = TotalTimeout(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                               nNumberOfBytesToRead);
    DWORD got = 0;
    const DWORD error = sh->device->Read(lpBuffer, nNumberOfBytesToRead, timeout, got);
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = got;
    return Result(error);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    SerialHandle* sh = Lookup(hFile);
    if (sh == nullptr)
        return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)
        return Result(ERROR_INVALID_PARAMETER);
    const COMMTIMEOUTS& t = sh->timeouts;
    const long long timeout =
        (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0)
            ? -1
            : TotalTimeout(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant,
                           nNumberOfBytesToWrite);
    DWORD written = 0;
    const DWORD error = sh->device->Write(lpBuffer, nNumberOfBytesToWrite, timeout, written);
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    return Result(error);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    SerialHandle* sh = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto* candidate = static_cast<SerialHandle*>(hObject);
        if (Handles().erase(candidate) == 0) {
            if (win32::CloseEvent(hObject))
                return TRUE;
            lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        sh = candidate;
    }
    const DWORD error = sh->device->Close();
    delete sh;
    return Result(error);
}

DWORD WINAPI GetLastError() {
    return lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}
