// errno to Win32 error codes, the system texts of those codes, and FormatMessageA.
#include "SystemError.h"

#include <cerrno>
#include <cstring>

namespace win32 {
namespace {

struct ErrnoCode {
    int e;
    DWORD code;
};

// What Windows reports for the same situation on a serial port. A port another
// program holds is ERROR_ACCESS_DENIED on Windows (not a sharing violation), and a
// tty whose other end hung up fails with EIO, which is a device no longer there.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},      {ENXIO, ERROR_FILE_NOT_FOUND},
    {ENODEV, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},        {EBUSY, ERROR_ACCESS_DENIED},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},   {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTTY, ERROR_INVALID_FUNCTION},    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {EIO, ERROR_DEVICE_NOT_CONNECTED},   {EPIPE, ERROR_DEVICE_NOT_CONNECTED},
    {ETIMEDOUT, ERROR_SEM_TIMEOUT},      {EINTR, ERROR_OPERATION_ABORTED},
};

struct CodeText {
    DWORD code;
    const char* text;
};

// Windows' own English wording of each code the stand-in reports.
constexpr CodeText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_BAD_COMMAND, "The device does not recognize the command."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
};

} // namespace

DWORD Win32ErrorFromErrno(int e) {
    if (e == 0)
        return ERROR_SUCCESS;
    for (const ErrnoCode& m : kErrnoCodes)
        if (m.e == e)
            return m.code;
    return ERROR_GEN_FAILURE;
}

const char* SystemMessage(DWORD code) {
    for (const CodeText& t : kTexts)
        if (t.code == code)
            return t.text;
    return nullptr;
}

} // namespace win32

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                            DWORD nSize, va_list*) {
    constexpr DWORD kKnownFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (dwFlags & ~kKnownFlags) != 0 ||
        lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = win32::SystemMessage(dwMessageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Windows ends every system text with CR LF.
    const std::size_t length = std::strlen(text) + 2;
    if (length + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text, length - 2);
    std::memcpy(lpBuffer + length - 2, "\r\n", 3);
    return static_cast<DWORD>(length);
}
