// The host engine's line: opening the port through the platform's Win32 calls and
// one exchange that reads what has arrived, under the line's own time-outs.
#include "px3700/host/Line.h"

#include <algorithm>
#include <string>

#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Reply.h"
#include "win32/LineSettings.h"
#include "win32/windows.h"

namespace px3700::host {
namespace {

using std::chrono::milliseconds;

// Every wait is cut into slices this long, so that a cancellation (a SIGINT, a
// stop from another thread) ends it within one slice; long enough that an idle
// line wakes only 50 times a second.
constexpr DWORD kReadSlice = 20;
// Bits per character on the line: a start bit, 8 data bits, a stop bit.
constexpr unsigned kBitsPerChar = 10;
// A terminal's turnaround before it answers; with the longest reply (79 ms at
// 9600 baud) it makes the 250 ms of a 9600-baud line.
constexpr milliseconds kTurnaround{171};
// The pause allowed between two bytes of one reply, in characters, and its floor
// for fast lines (a USB adapter delivers in bursts of a few milliseconds).
constexpr unsigned kInterByteChars = 96;
constexpr milliseconds kMinInterByte{20};
constexpr unsigned kDefaultBaud = 9600;
// Write time-outs: the frame's own time per byte (rounded up) and a fixed
// allowance for the driver.
constexpr DWORD kWriteAllowanceMs = 100;

unsigned Baud(unsigned baud) {
    return baud == 0 ? kDefaultBaud : baud;
}

// Milliseconds that chars characters take at baud, rounded up.
long long CharsTime(unsigned chars, unsigned baud) {
    const unsigned long long bits = 1000ull * chars * kBitsPerChar;
    return static_cast<long long>((bits + Baud(baud) - 1) / Baud(baud));
}

// A failed ReadFile or WriteFile on an open port means the device is gone: the
// stand-in's hang-up (ERROR_DEVICE_NOT_CONNECTED), and on Windows a pulled USB
// adapter (ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED). Any
// other failure leaves the port as useless, so every one is taken as a lost line
// (its code goes into the error) and the poller reopens it.
//
// A read that brings nothing does not say that the device is still there. On
// Windows the driver of a removed device fails every request but close and
// clean-up, and cancels those under way, but a read may also just end empty (wine
// reads a hung-up pseudo-terminal as empty for ever). So after an empty read the
// line asks the device for its state with ClearCommError, and a failure with one
// of the codes of a vanished device is a lost line. A code that speaks of the
// request, not the device (a driver without the call: ERROR_INVALID_FUNCTION,
// ERROR_NOT_SUPPORTED), lets the wait go on. Returns ERROR_SUCCESS while the
// device is there, else the code. With fAbortOnError off, clearing the device's
// error flags changes nothing else.
#if defined(_WIN32)
bool VanishedDevice(DWORD code) noexcept {
    switch (code) {
    case ERROR_ACCESS_DENIED:        // the removal pending (STATUS_DELETE_PENDING)
    case ERROR_BAD_COMMAND:          // the device in no state for requests
    case ERROR_NOT_READY:            // the device not ready (wine: a hung-up line)
    case ERROR_FILE_NOT_FOUND:       // no such device (STATUS_NO_SUCH_DEVICE)
    case ERROR_INVALID_HANDLE:       // the handle's device object gone
    case ERROR_GEN_FAILURE:          // the driver's failure of a removed device
    case ERROR_DEV_NOT_EXIST:        // the device does not exist any more
    case ERROR_OPERATION_ABORTED:    // a request under way cancelled by the removal
    case ERROR_DEVICE_NOT_CONNECTED: // the device not connected
    case ERROR_DEVICE_REMOVED:       // the device removed
        return true;
    default:
        return false;
    }
}

DWORD DeviceGone(HANDLE handle) noexcept {
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(handle, &errors, &status))
        return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    return VanishedDevice(code) ? code : ERROR_SUCCESS;
}
#else
// The stand-in's ReadFile itself fails on a device that is gone.
DWORD DeviceGone(HANDLE) noexcept {
    return ERROR_SUCCESS;
}
#endif

} // namespace

milliseconds ReplyTimeoutFor(unsigned baud) noexcept {
    return milliseconds(CharsTime(static_cast<unsigned>(wire::kMaxReplyBytes), baud)) + kTurnaround;
}

milliseconds InterByteTimeoutFor(unsigned baud) noexcept {
    return std::max(milliseconds(CharsTime(kInterByteChars, baud)), kMinInterByte);
}

struct Line::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string port;
    LineOptions options;
    milliseconds replyTimeout{0};
    milliseconds interByte{0};
    DWORD readSlice = 0; // the ReadTotalTimeoutConstant set now
    std::atomic<bool> cancelled{false};
    TraceHook trace;

    bool Cancelled() const {
        return cancelled.load(std::memory_order_relaxed) ||
               (options.cancel != nullptr && options.cancel->cancelled());
    }

    void Trace(Direction direction, int terminal, std::string_view bytes, std::optional<Errc> fault,
               char code, long reason = 0) {
        if (!trace)
            return;
        TraceEvent event;
        event.time = std::chrono::steady_clock::time_point(milliseconds(GetTickCount64()));
        event.direction = direction;
        event.terminal = terminal;
        event.bytes = bytes;
        event.fault = fault;
        event.code = code;
        event.reason = fault ? reason : 0;
        trace(event);
    }

    // Sets the "return what has arrived" read mode with a wait of slice ms for
    // the first byte.
    bool SetReadSlice(DWORD slice) {
        if (slice == readSlice)
            return true;
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = slice;
        t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(CharsTime(1, options.baud));
        t.WriteTotalTimeoutConstant = kWriteAllowanceMs;
        if (!SetCommTimeouts(handle, &t))
            return false;
        readSlice = slice;
        return true;
    }

    DWORD OpenPort() {
        handle = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        bool ok = GetCommState(handle, &dcb) != FALSE;
        if (ok) {
            win32::SetLineSettings(dcb, Baud(options.baud));
            ok = SetCommState(handle, &dcb) != FALSE;
        }
        readSlice = 0;
        ok = ok && SetReadSlice(kReadSlice);
        // DTR and RTS on; a line without modem controls (a pseudo-terminal, some
        // adapters) refuses them and still carries the frames, so a refusal is
        // not a failure, as in the component.
        if (ok) {
            EscapeCommFunction(handle, SETDTR);
            EscapeCommFunction(handle, SETRTS);
        }
        if (!ok) {
            const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE;
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
            return error;
        }
        return ERROR_SUCCESS;
    }

    void ClosePort() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

Line::Line(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Line::Line(Line&& other) noexcept = default;
Line& Line::operator=(Line&& other) noexcept {
    if (this != &other) {
        Close();
        state_ = std::move(other.state_);
    }
    return *this;
}
Line::~Line() {
    Close();
}

Result<Line> Line::Open(std::string_view port, LineOptions options) noexcept {
    auto state = std::make_unique<State>();
    state->port.assign(port.data(), port.size());
    state->options = options;
    state->replyTimeout =
        options.replyTimeout.count() > 0 ? options.replyTimeout : ReplyTimeoutFor(options.baud);
    state->interByte = options.interByteTimeout.count() > 0 ? options.interByteTimeout
                                                            : InterByteTimeoutFor(options.baud);
    if (port.empty() || port.find('\0') != std::string_view::npos)
        return Error(Errc::open_failed, ERROR_FILE_NOT_FOUND, port);
    const DWORD error = state->OpenPort();
    if (error != ERROR_SUCCESS)
        return Error(Errc::open_failed, static_cast<long>(error), port);
    return Line(std::move(state));
}

bool Line::IsOpen() const noexcept {
    return state_ && state_->handle != INVALID_HANDLE_VALUE;
}

void Line::Close() noexcept {
    if (state_)
        state_->ClosePort();
}

Status Line::Reopen() noexcept {
    if (!state_)
        return Error(Errc::not_open);
    state_->ClosePort();
    const DWORD error = state_->OpenPort();
    if (error != ERROR_SUCCESS)
        return Error(Errc::open_failed, static_cast<long>(error), state_->port);
    return {};
}

void Line::SetTrace(TraceHook hook) {
    if (state_)
        state_->trace = std::move(hook);
}

void Line::Cancel() noexcept {
    if (state_)
        state_->cancelled.store(true, std::memory_order_relaxed);
}
void Line::ResumeAfterCancel() noexcept {
    if (state_)
        state_->cancelled.store(false, std::memory_order_relaxed);
}
bool Line::Cancelled() const noexcept {
    return state_ && state_->Cancelled();
}
const CancelToken* Line::CancelTokenWatched() const noexcept {
    return state_ ? state_->options.cancel : nullptr;
}
void Line::WatchCancelToken(const CancelToken* token) noexcept {
    if (state_)
        state_->options.cancel = token;
}

std::uint64_t Line::NowMs() noexcept {
    return GetTickCount64();
}

bool Line::Wait(milliseconds ms) noexcept {
    const std::uint64_t end =
        NowMs() + static_cast<std::uint64_t>(std::max<long long>(ms.count(), 0));
    for (;;) {
        if (Cancelled())
            return false;
        const std::uint64_t now = NowMs();
        if (now >= end)
            return true;
        Sleep(static_cast<DWORD>(std::min<std::uint64_t>(end - now, kReadSlice)));
    }
}

milliseconds Line::ReplyTimeout() const noexcept {
    return state_ ? state_->replyTimeout : ReplyTimeoutFor(kDefaultBaud);
}
milliseconds Line::InterByteTimeout() const noexcept {
    return state_ ? state_->interByte : InterByteTimeoutFor(kDefaultBaud);
}
const LineOptions& Line::Options() const noexcept {
    static const LineOptions defaults;
    return state_ ? state_->options : defaults;
}
std::string_view Line::Port() const noexcept {
    return state_ ? std::string_view(state_->port) : std::string_view();
}

Result<Reply> Line::Exchange(int terminal, std::string_view command) noexcept {
    State* s = state_.get();
    if (s == nullptr || s->handle == INVALID_HANDLE_VALUE) {
        if (s != nullptr)
            s->Trace(Direction::to_terminal, terminal, command, Errc::not_open, 0);
        return Error(Errc::not_open);
    }
    char frame[wire::kBufferSize];
    std::size_t frameLength = 0;
    switch (wire::BuildFrame(terminal, command, frame, frameLength)) {
    case wire::FrameError::ok:
        break;
    case wire::FrameError::too_long:
        s->Trace(Direction::to_terminal, terminal, command, Errc::too_long, 0);
        return Error(Errc::too_long, 0, command);
    case wire::FrameError::line_break:
    case wire::FrameError::nul_inside:
        s->Trace(Direction::to_terminal, terminal, command, Errc::line_break, 0);
        return Error(Errc::line_break, 0, command);
    }
    const std::string_view sent(frame, frameLength);
    if (s->Cancelled()) {
        s->Trace(Direction::to_terminal, terminal, sent, Errc::cancelled, 0);
        return Error(Errc::cancelled);
    }

    // Stale input (a late reply to an earlier command) must not pass for this reply.
    DWORD written = 0;
    if (!PurgeComm(s->handle, PURGE_RXCLEAR) ||
        !WriteFile(s->handle, frame, static_cast<DWORD>(frameLength), &written, nullptr)) {
        const DWORD code = GetLastError();
        s->Trace(Direction::to_terminal, terminal, sent, Errc::line_lost, 0,
                 static_cast<long>(code));
        return Error(Errc::line_lost, static_cast<long>(code), sent);
    }
    if (written != frameLength) {
        s->Trace(Direction::to_terminal, terminal, sent, Errc::write_failed, 0);
        return Error(Errc::write_failed, 0, sent);
    }
    s->Trace(Direction::to_terminal, terminal, sent, std::nullopt, 0);

    Reply reply;
    std::size_t got = 0;
    const std::uint64_t start = NowMs();
    const std::uint64_t firstByteBy = start + static_cast<std::uint64_t>(s->replyTimeout.count());
    std::uint64_t lastByteAt = start;
    const auto fail = [&](Errc code, long reason) -> Result<Reply> {
        const std::string_view bytes(reply.bytes, got);
        s->Trace(Direction::from_terminal, terminal, bytes, code, 0, reason);
        return Error(code, reason, bytes);
    };
    for (;;) {
        if (s->Cancelled())
            return fail(Errc::cancelled, 0);
        const std::uint64_t now = NowMs();
        const std::uint64_t by =
            got == 0 ? firstByteBy : lastByteAt + static_cast<std::uint64_t>(s->interByte.count());
        if (now >= by)
            return fail(Errc::timeout, 0);
        const DWORD slice = static_cast<DWORD>(std::min<std::uint64_t>(by - now, kReadSlice));
        if (!s->SetReadSlice(slice))
            return fail(Errc::line_lost, static_cast<long>(GetLastError()));
        DWORD n = 0;
        const DWORD room = static_cast<DWORD>(wire::kMaxReplyBytes - got);
        const BOOL read = ReadFile(s->handle, reply.bytes + got, room, &n, nullptr);
        const std::size_t before = got;
        got += n;
        if (!read)
            return fail(Errc::line_lost, static_cast<long>(GetLastError()));
        if (n == 0) {
            if (const DWORD gone = DeviceGone(s->handle); gone != ERROR_SUCCESS)
                return fail(Errc::line_lost, static_cast<long>(gone));
            continue;
        }
        lastByteAt = NowMs();
        for (std::size_t i = before; i < got; ++i) {
            if (reply.bytes[i] != '\r')
                continue;
            got = i + 1; // bytes after the CR are not part of this reply
            const std::string_view text(reply.bytes, i);
            const wire::ReplyStatus status = wire::ValidateReply(text);
            if (status != wire::ReplyStatus::ok)
                return fail(Errc::malformed, static_cast<long>(status));
            reply.length = static_cast<std::uint8_t>(got);
            reply.bytes[got] = '\0';
            s->Trace(Direction::from_terminal, terminal, reply.raw(), std::nullopt, reply.code());
            return reply;
        }
        if (got >= wire::kMaxReplyBytes)
            return fail(Errc::malformed, static_cast<long>(wire::ReplyStatus::bad_length));
    }
}

} // namespace px3700::host
