// The Win32 serial calls that the component uses, by their Win32 names, on Linux.
//
// A port name is a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/pts/N), opened on
// termios, or a name that a test registered with win32::RegisterPort, opened on
// that test's device. Results follow Win32: BOOL FALSE on failure with the reason
// in GetLastError() as a Win32 error code: the system's errno is mapped onto the
// code Windows gives for the same reason (a missing port ERROR_FILE_NOT_FOUND, a
// port another program holds ERROR_ACCESS_DENIED, a device that is gone
// ERROR_DEVICE_NOT_CONNECTED, ...; a reason with no counterpart ERROR_GEN_FAILURE),
// so that a text carrying the code reads the same on both platforms. A test device
// reports whatever code it was told to fail with. FormatMessageA gives the text.
//
// Thread safety: one handle is used by one thread at a time. Distinct handles, the
// port registry and the active clock may be used from several threads.
#pragma once

#include <cstdarg>
#include <cstdint>

typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef std::uint8_t BYTE;
typedef std::uint64_t ULONGLONG;
typedef int BOOL;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef DWORD* LPDWORD;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define WINAPI

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD CBR_9600 = 9600;
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                RTS_CONTROL_TOGGLE = 3;

// EscapeCommFunction
constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6;
// PurgeComm
constexpr DWORD PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004,
                PURGE_RXCLEAR = 0x0008;

// WaitForMultipleObjects
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Win32 error codes, as GetLastError() reports them on Windows: the stand-in maps
// the system's reasons onto these (see GetLastError below).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
// The device is gone: the line hung up (the other end of a pseudo-terminal
// closed, a USB adapter pulled). ReadFile and WriteFile fail with it at once.
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

// FormatMessageA
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200u;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000u;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
typedef DCB* LPDCB;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

// Opens a port. Share mode 0 takes it exclusively: a second open of a held port
// fails (ERROR_ACCESS_DENIED) while its holder lives. On termios the hold is an flock() on the
// device, so it ends when the holding process ends, also when it is killed.
// Returns INVALID_HANDLE_VALUE on failure (reason in GetLastError()).
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reads the line settings as the device reports them.
BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB);
// Applies baud rate, byte size, parity, stop bits, flow control and the DTR/RTS
// modes; the device is always put in raw mode.
BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
// SETDTR/CLRDTR/SETRTS/CLRRTS on the modem-control lines.
BOOL WINAPI EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
// Discards buffered input (PURGE_RXCLEAR) and/or output (PURGE_TXCLEAR).
BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags);
// Blocks until nNumberOfBytesToRead bytes came or the total read time-out
// (ReadTotalTimeoutMultiplier * bytes asked + ReadTotalTimeoutConstant) ran out.
// A time-out is not an error: TRUE with *lpNumberOfBytesRead below the count.
// A device that is gone (hung up) fails at once: FALSE, ERROR_DEVICE_NOT_CONNECTED,
// with the bytes that came before the hang-up counted.
// With ReadIntervalTimeout MAXDWORD and both totals 0 it returns at once with
// what is buffered; with every member 0 it waits without limit.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// Blocks until every byte is written or the total write time-out ran out; a device
// that is gone fails at once with ERROR_DEVICE_NOT_CONNECTED.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// Restores the device's line settings as they were at open, ends the exclusive
// hold and closes the handle.
BOOL WINAPI CloseHandle(HANDLE hObject);
// CloseHandle also closes an event.

// Events, as the waits of a host engine use them to be ended at once: only
// manual-reset events (bManualReset TRUE), unnamed; an eventfd underneath.
// Returns null on failure (GetLastError(): ERROR_INVALID_PARAMETER for an
// automatic or named event, or the system's reason).
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName);
// Sets or clears the event. Lock-free and async-signal-safe here (an atomic flag
// and one write() or read()), so a signal handler may set an event; the handle must
// be a live event's.
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
// Waits until one of nCount handles is signalled or dwMilliseconds passed
// (INFINITE: no limit), in one poll() on the system clock: an event while set, a
// serial port while input is buffered or the device is gone (as an overlapped
// WaitCommEvent for EV_RXCHAR would signal on Windows; a port whose device cannot
// be waited on is signalled at once). Only bWaitAll FALSE. Returns WAIT_OBJECT_0 +
// the lowest index signalled, WAIT_TIMEOUT, or WAIT_FAILED (GetLastError():
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER). On an installed test clock a wait
// that finds nothing signalled sleeps its time on that clock and looks once more.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// The Win32 error code of the calling thread's last failed call.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);
// The system's text for an error code, as Windows words it, with its CR LF: only
// FORMAT_MESSAGE_FROM_SYSTEM (with or without FORMAT_MESSAGE_IGNORE_INSERTS) into
// the caller's buffer of nSize bytes; lpSource, dwLanguageId and Arguments are
// ignored. Returns the length written without the NUL, or 0 with GetLastError()
// ERROR_MR_MID_NOT_FOUND for a code it has no text for, ERROR_INSUFFICIENT_BUFFER
// when the text does not fit, ERROR_INVALID_PARAMETER for other flags or no buffer.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);
// Pauses the calling thread; on the active clock, so a test's virtual clock makes
// it instant.
void WINAPI Sleep(DWORD dwMilliseconds);
// Milliseconds of a monotonic clock; on the active clock, so a test's virtual clock
// moves it.
ULONGLONG WINAPI GetTickCount64();
