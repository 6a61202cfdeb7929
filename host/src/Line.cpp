// The host engine's line: opening the port through the platform's Win32 calls and
// one exchange that reads what has arrived, under the line's own time-outs.
#include "px3700/host/Line.h"

#include <algorithm>
#include <array>
#include <string>

#include "ReplyScanner.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Reply.h"
#include "win32/LineSettings.h"
#include "win32/windows.h"
#if !defined(_WIN32)
#include "win32/SerialDevice.h"
#endif

namespace px3700::host {
namespace {

using std::chrono::milliseconds;

// A wait that cannot watch the cancel events (a Windows comm handle, read without
// overlapped I/O; a cancel event the system refused) is cut into slices this
// long, so that a cancellation (a SIGINT, a stop from another thread) ends it
// within one slice; long enough that such a line wakes only 50 times a second.
constexpr DWORD kReadSlice = 20;
// Whether the port's handle can be waited on together with the cancel events: the
// stand-in's ports are (their device is polled); a Windows comm handle is not.
// Whether the bytes of `port` come at the line's speed to a handle that can be
// waited on (a paced read, below).
#if defined(_WIN32)
constexpr bool kPortIsWaitable = false;
bool Paced(HANDLE) {
    return false;
}
#else
constexpr bool kPortIsWaitable = true;
bool Paced(HANDLE port) {
    return win32::PortIsWaitable(port);
}
#endif
// The longest single wait (below INFINITE); a longer one is several.
constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;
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

// The clean exchanges of a terminal after one of its exchanges did not end
// cleanly, before its frames go out without a purge again: the one that may
// take the late reply for its own, and the one after it.
constexpr std::uint8_t kCleanAfterFault = 2;

// A terminal's place in the line's table of possible late replies (BuildFrame
// has refused every number outside the range).
std::size_t Slot(int terminal) {
    return static_cast<std::size_t>(std::clamp(terminal, wire::kMinTerminal, wire::kMaxTerminal));
}

unsigned Baud(unsigned baud) {
    return baud == 0 ? kDefaultBaud : baud;
}

// Milliseconds that chars characters take at baud, rounded up.
long long CharsTime(unsigned chars, unsigned baud) {
    const unsigned long long bits = 1000ull * chars * kBitsPerChar;
    return static_cast<long long>((bits + Baud(baud) - 1) / Baud(baud));
}

// Milliseconds that chars whole characters take at baud, rounded down: no
// byte of them can have come sooner.
long long WholeCharsTime(unsigned chars, unsigned baud) {
    return static_cast<long long>(1000ull * chars * kBitsPerChar / Baud(baud));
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

CancelToken::CancelToken() noexcept : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CancelToken::~CancelToken() {
    if (event_ != nullptr)
        CloseHandle(event_);
}

void CancelToken::Cancel() noexcept {
    flag_.store(true, std::memory_order_relaxed);
    if (event_ != nullptr)
        SetEvent(event_);
}

void CancelToken::Reset() noexcept {
    flag_.store(false, std::memory_order_relaxed);
    if (event_ != nullptr)
        ResetEvent(event_);
}

struct Line::State {
    State() noexcept : cancelEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~State() {
        if (cancelEvent != nullptr)
            CloseHandle(cancelEvent);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    HANDLE handle = INVALID_HANDLE_VALUE;
    // Its bytes come at the line's speed and its input can be waited on: a
    // reply's bytes that cannot have come yet are waited for together.
    bool paced = false;
    std::string port;
    LineOptions options;
    milliseconds replyTimeout{0};
    milliseconds interByte{0};
    DWORD readSlice = 0; // the ReadTotalTimeoutConstant set now
    std::atomic<bool> cancelled{false};
    HANDLE cancelEvent; // set by Cancel(), with the flag
    TraceHook trace;

    bool held = false; // HoldCancellation: a cancellation waits for the release

    // Whether the input may hold bytes that would pass for a reply: after the
    // open (whatever the line held before), after an exchange that did not end
    // in a clean reply (its own reply may still come, late; a reply whose code
    // the command cannot get is another command's), and after bytes that
    // followed a reply's CR. Such input is purged before the next frame. Late
    // replies of other terminals need no purge: the reply scanner skips them
    // by their head. So a line whose exchanges end cleanly is never purged.
    bool inputSuspect = true;
    // For each terminal, the clean exchanges still to come before its frames go
    // out without a purge. A late reply bears the terminal's own head, so after
    // an exchange of its that did not end cleanly the input is purged right
    // before its next frames, whatever exchanges came between: the next one
    // may itself take the late reply for its own (same head, a code it can
    // get), its own reply then coming behind, which the purge before the one
    // after drops.
    std::array<std::uint8_t, wire::kMaxTerminal + 1> cleanToCome{};

    bool Cancelled() const {
        if (held)
            return false;
        return cancelled.load(std::memory_order_relaxed) ||
               (options.cancel != nullptr && options.cancel->cancelled());
    }

    // Waits up to ms in one system call for input on the port (withPort) or a
    // cancellation: Cancel()'s event and the token's. Returns whether the wait
    // was made; false when an event is missing or the platform refused the wait,
    // and the caller waits in slices. portReady: the port had input (or is gone), as
    // against the time passing or a cancellation, which the caller tells apart.
    bool Await(DWORD ms, bool withPort, bool& portReady) {
        portReady = false;
        HANDLE handles[3];
        DWORD n = 0;
        if (cancelEvent == nullptr)
            return false;
        if (!held) { // a held cancellation must not wake the wait at once, again and again
            handles[n++] = cancelEvent;
            if (options.cancel != nullptr) {
                if (options.cancel->Event() == nullptr)
                    return false;
                handles[n++] = options.cancel->Event();
            }
        }
        if (withPort)
            handles[n++] = handle;
        if (n == 0) {
            Sleep(ms);
            return true;
        }
        const DWORD woken = WaitForMultipleObjects(n, handles, FALSE, ms);
        if (woken == WAIT_FAILED)
            return false;
        portReady = withPort && woken == WAIT_OBJECT_0 + n - 1;
        return true;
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
        inputSuspect = true;
        paced = Paced(handle);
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
    if (!state_)
        return;
    state_->cancelled.store(true, std::memory_order_relaxed);
    if (state_->cancelEvent != nullptr)
        SetEvent(state_->cancelEvent);
}
void Line::ResumeAfterCancel() noexcept {
    if (!state_)
        return;
    state_->cancelled.store(false, std::memory_order_relaxed);
    if (state_->cancelEvent != nullptr)
        ResetEvent(state_->cancelEvent);
}
bool Line::Cancelled() const noexcept {
    return state_ && state_->Cancelled();
}
const CancelToken* Line::CancelTokenWatched() const noexcept {
    return state_ ? state_->options.cancel : nullptr;
}
void Line::HoldCancellation(bool hold) noexcept {
    if (state_)
        state_->held = hold;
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
        const std::uint64_t left = end - now;
        bool unused = false;
        if (!state_ ||
            !state_->Await(static_cast<DWORD>(std::min(left, kLongestWaitMs)), false, unused))
            Sleep(static_cast<DWORD>(std::min<std::uint64_t>(left, kReadSlice)));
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

    // Stale input (a late reply to an earlier command) must not pass for this
    // reply; until this exchange ends cleanly, its own reply may come late.
    std::uint8_t& cleanToCome = s->cleanToCome[Slot(terminal)];
    const bool purge = s->inputSuspect || cleanToCome > 0;
    const std::uint8_t cleanNeeded = cleanToCome;
    s->inputSuspect = true; // until this exchange ends cleanly
    cleanToCome = kCleanAfterFault;
    DWORD written = 0;
    if ((purge && !PurgeComm(s->handle, PURGE_RXCLEAR)) ||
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

    detail::ReplyScanner scan(terminal);
    const std::uint64_t start = NowMs();
    const std::uint64_t firstByteBy = start + static_cast<std::uint64_t>(s->replyTimeout.count());
    const std::uint64_t interByte = static_cast<std::uint64_t>(s->interByte.count());
    // Noise and other terminals' replies are skipped, but never for longer than
    // the longest reply would take.
    const std::uint64_t lastBy = firstByteBy + interByte * wire::kMaxReplyBytes;
    std::uint64_t lastByteAt = start;
    bool readNow = false;          // the wait for the bytes of a reply's least length is over
    std::uint64_t firstByteAt = 0; // when the first of the pending bytes came (0: none)
    const auto fail = [&](Errc code, long reason, std::string_view bytes = {}) -> Result<Reply> {
        if (bytes.empty())
            bytes = scan.Pending();
        s->Trace(Direction::from_terminal, terminal, bytes, code, 0, reason);
        return Error(code, reason, bytes);
    };
    for (;;) {
        if (s->Cancelled())
            return fail(Errc::cancelled, 0);
        const std::uint64_t now = NowMs();
        const std::uint64_t by =
            std::min(scan.Pending().empty() ? firstByteBy : lastByteAt + interByte, lastBy);
        if (now >= by)
            return fail(Errc::timeout, 0);
        // One wait for the first byte (or the next), the deadline or a cancel;
        // then the read takes what has arrived.
        bool ready = false;
        if (!readNow && kPortIsWaitable && s->Await(static_cast<DWORD>(by - now), true, ready) &&
            !ready)
            continue;
        readNow = false;
        const DWORD slice = static_cast<DWORD>(std::min<std::uint64_t>(by - now, kReadSlice));
        if (!s->SetReadSlice(slice))
            return fail(Errc::line_lost, static_cast<long>(GetLastError()));
        DWORD n = 0;
        const BOOL read =
            ReadFile(s->handle, scan.Space(), static_cast<DWORD>(scan.Room()), &n, nullptr);
        scan.Took(n);
        if (!read)
            return fail(Errc::line_lost, static_cast<long>(GetLastError()));
        if (n == 0) {
            if (const DWORD gone = DeviceGone(s->handle); gone != ERROR_SUCCESS)
                return fail(Errc::line_lost, static_cast<long>(gone));
            continue;
        }
        lastByteAt = NowMs();
        // Bytes after the CR are not part of this reply; a reply for another
        // terminal (a late one crossing into this exchange) is not this one's.
        for (auto step = scan.Next(); step.kind != detail::ReplyScanner::Kind::more;
             step = scan.Next()) {
            switch (step.kind) {
            case detail::ReplyScanner::Kind::noise:
                // Not a reply of any length: no head begins it.
                s->Trace(Direction::from_terminal, terminal, step.bytes, Errc::malformed, 0,
                         static_cast<long>(wire::ReplyStatus::bad_length));
                break;
            case detail::ReplyScanner::Kind::wrong_terminal:
                s->Trace(Direction::from_terminal, terminal, step.bytes, Errc::wrong_terminal,
                         wire::ReplyCode(step.bytes));
                break;
            case detail::ReplyScanner::Kind::malformed:
                return fail(Errc::malformed, static_cast<long>(step.status), step.bytes);
            case detail::ReplyScanner::Kind::reply: {
                Reply reply;
                std::copy(step.bytes.begin(), step.bytes.end(), reply.bytes);
                reply.length = static_cast<std::uint8_t>(step.bytes.size());
                reply.bytes[reply.length] = '\0';
                s->Trace(Direction::from_terminal, terminal, reply.raw(), std::nullopt,
                         reply.code());
                // Clean: the terminal has answered this command, and nothing
                // came behind it.
                if (wire::commands::CanAnswer(command, reply.code())) {
                    cleanToCome = static_cast<std::uint8_t>(cleanNeeded > 0 ? cleanNeeded - 1 : 0);
                    s->inputSuspect = !scan.Pending().empty();
                }
                return reply;
            }
            case detail::ReplyScanner::Kind::more:
                break;
            }
        }
        // A reply has at least its least length and its CR: until then its CR
        // cannot have come, and at the line's speed the bytes before it take
        // their time. So the line sleeps for those bytes (on the cancel events
        // only, within the deadline) and reads them together, rather than
        // waking for each; the CR is not waited for longer than it takes. Only
        // while the bytes have come no faster than the line carries them: a
        // source that sends faster (a burst catching up, a device that
        // delivers late and all at once) is read as its bytes come, so the
        // sleep never holds a reply that is already there.
        if (!s->paced)
            continue;
        const std::size_t pending = scan.Pending().size();
        if (pending == 0)
            firstByteAt = 0;
        else if (firstByteAt == 0)
            firstByteAt = lastByteAt;
        const std::uint64_t carried =
            firstByteAt == 0
                ? 0
                : 2 + (lastByteAt - firstByteAt) * Baud(s->options.baud) / (1000ull * kBitsPerChar);
        if (pending > 0 && pending < wire::kMinReply && pending <= carried) {
            const std::uint64_t due = static_cast<std::uint64_t>(
                WholeCharsTime(static_cast<unsigned>(wire::kMinReply - pending), s->options.baud));
            const std::uint64_t at = NowMs();
            const std::uint64_t until = std::min({at + due, lastByteAt + interByte, lastBy});
            bool unused = false;
            if (until > at && s->Await(static_cast<DWORD>(until - at), false, unused))
                readNow = !s->Cancelled();
        }
    }
}

} // namespace px3700::host
