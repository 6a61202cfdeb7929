// Line: one serial line to PX3700 terminals, owned by one thread, with time-outs
// made for the line (derived from its baud rate), a trace hook and cancellation.
//
// The line goes through the platform layer's Win32 calls (CreateFileA,
// SetCommState, SetCommTimeouts, ReadFile, WriteFile, PurgeComm, CloseHandle), as
// the component does, so it builds and runs wherever the component does.
//
//   auto line = px3700::host::Line::Open("/dev/ttyUSB0");
//   if (!line) return report(line.error());
//   auto reply = line->Exchange(1, "I");      // frames "L001:I,0396\r"
//
// Thread safety: a Line is used by one thread at a time (one Line per thread);
// distinct Lines share nothing and run on distinct threads. Cancel() and the
// CancelToken may be called from any thread and from a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "px3700/host/Error.h"
#include "px3700/host/Result.h"
#include "px3700/host/Trace.h"
#include "px3700/wire/Limits.h"

namespace px3700::host {

// Ends the waits of every line that watches it, at once: Cancel() sets a flag
// and a platform event that each such wait watches together with the line.
// Sticky until Reset(). Cancel(), Reset() and cancelled() are lock-free and
// async-signal-safe (an atomic flag; SetEvent and ResetEvent, one write() or
// read() on Linux), so a signal handler may cancel.
// The token makes its event when constructed; if the system refuses one, the
// waits that watch the token look at its flag every few milliseconds instead.
class CancelToken {
public:
    CancelToken() noexcept;
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void Cancel() noexcept;
    void Reset() noexcept;
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }
    // The event (a Win32 HANDLE) that Cancel() sets, for a host's own waits; null
    // when the system refused one.
    void* Event() const noexcept { return event_; }

private:
    std::atomic<bool> flag_{false};
    void* event_ = nullptr;
};

struct LineOptions {
    // The line's speed; the terminals run at 9600.
    unsigned baud = 9600;
    // The longest wait from the frame written to the first byte of the reply; 0
    // derives it from the baud rate: ReplyTimeoutFor(baud), 250 ms at 9600 baud.
    std::chrono::milliseconds replyTimeout{0};
    // The longest pause between two bytes of a reply once it has begun; 0 derives
    // it: InterByteTimeoutFor(baud), 100 ms at 9600 baud. A reply is read until its
    // CR, at most wire::kMaxReplyBytes bytes, so the whole wait stays bounded.
    std::chrono::milliseconds interByteTimeout{0};
    // A token that, besides Line::Cancel(), ends this line's waits (for instance
    // one set by a SIGINT handler for every line of a process). Not owned; must
    // outlive the line. Null: none.
    const CancelToken* cancel = nullptr;
};

// The time of the longest reply (75 bytes of 10 bits) at baud, rounded up, plus a
// turnaround allowance of 171 ms: 250 ms at 9600 baud. baud 0 is taken as 9600.
std::chrono::milliseconds ReplyTimeoutFor(unsigned baud) noexcept;
// 96 character times (10 bits each) at baud, rounded up, at least 20 ms: 100 ms
// at 9600 baud (a reply sent in pieces by a USB adapter or a busy terminal stays
// whole). baud 0 is taken as 9600.
std::chrono::milliseconds InterByteTimeoutFor(unsigned baud) noexcept;

// A terminal's validated reply, as a reply buffer holds it: with its CR and a NUL.
struct Reply {
    static constexpr std::size_t kCapacity = wire::kBufferSize;
    char bytes[kCapacity] = {};
    std::uint8_t length = 0; // characters, the CR included

    // The reply without its CR ("L001:R,0405").
    std::string_view view() const noexcept { return {bytes, length > 0 ? length - 1u : 0u}; }
    // The reply with its CR, as the wire readers (wire::Field) take it.
    std::string_view raw() const noexcept { return {bytes, length}; }
    // The reply code: the character at index 5 ('X', 'E', 'T', ...), 0 when shorter.
    char code() const noexcept;
    // Field n (from 1; field 1 is the head with the reply code), as wire::Field
    // takes it: past the last comma, the checksum digits.
    std::string_view field(int n) const noexcept;
    // The decimal value of field n, read as atol reads it (wire::FieldValue).
    long value(int n) const noexcept;
};

class Line {
public:
    // Opens port (a device path, or a port name a test registered) exclusively at
    // options.baud, 8 data bits, no parity, one stop bit, no flow control, DTR and
    // RTS on, in the "return what has arrived" read mode.
    // Errors: open_failed (reason: the Win32 error code; detail: the port name).
    // Allocates (the line's state, the port name); exchanges do not.
    static Result<Line> Open(std::string_view port, LineOptions options = {}) noexcept;

    Line(Line&& other) noexcept;
    Line& operator=(Line&& other) noexcept; // closes this line's port first
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    ~Line(); // closes the port

    bool IsOpen() const noexcept;
    // Closes the port; the Line keeps its port name and options for Reopen().
    void Close() noexcept;
    // Closes the port if open and opens it again by the same name and options
    // (after a hang-up: a USB adapter may come back). Errors: open_failed.
    Status Reopen() noexcept;

    // One exchange: frames command for terminal, discards stale input where there
    // may be some, writes the frame, reads the reply until its CR, validates it. Only a reply under
    // the head of terminal ("L" + its number as framed + ":") is this exchange's: bytes before a
    // head (line noise, the tail of a reply cut off) are skipped up to the head (traced as
    // malformed), and a valid reply under another terminal's head (a late reply crossing into this
    // exchange) is skipped (traced as wrong_terminal with its bytes and code); reading goes on for
    // this exchange's reply within the same time-outs, measured from the request, and never past
    // the reply time-out plus kMaxReplyBytes inter-byte time-outs. Returns the reply
    // whatever its code (the operations of Terminal.h judge codes).
    // Errors: not_open, too_long, line_break (a CR, LF or NUL in command) -- nothing
    // sent; write_failed; line_lost (ReadFile, WriteFile or PurgeComm failed: reason
    // is GetLastError()); timeout (no head within the reply time-out, or a pause
    // longer than the inter-byte time-out once a head has come; detail: what had
    // come of the reply); malformed (from a head on, wire::ValidateReply refused it,
    // or kMaxReplyBytes came without a CR; reason: the wire::ReplyStatus; detail:
    // the bytes); cancelled (detail: what had come).
    // Bytes after the CR are not part of the reply. Stale input is purged before
    // a frame only where it may hold a reply that would pass for this one: after
    // the open, after an exchange that did not end in a clean reply (a reply
    // whose code the command cannot get is not clean), before the next frame and
    // again before the next two frames to that terminal, whose late reply bears
    // its head, and after bytes that followed a reply's CR. Late
    // replies of other terminals are skipped by their head, so a line whose
    // exchanges end cleanly costs no purge.
    // Allocates nothing (the trace hook may).
    Result<Reply> Exchange(int terminal, std::string_view command) noexcept;

    // Sets (or, with an empty hook, clears) the trace hook.
    void SetTrace(TraceHook hook);

    // Ends the current wait and every later one until ResumeAfterCancel(); the
    // call returns cancelled. Any thread, or a signal handler (lock-free: a flag
    // and SetEvent on the line's cancel event).
    void Cancel() noexcept;
    void ResumeAfterCancel() noexcept;
    bool Cancelled() const noexcept; // by Cancel() or by the options' token
    // The token watched besides Cancel() (the options' cancel at first); null for
    // none. On the line's own thread (the token's flag may still be set from any).
    const CancelToken* CancelTokenWatched() const noexcept;
    void WatchCancelToken(const CancelToken* token) noexcept;
    // While held (on the line's own thread), a cancellation does not end an
    // exchange: it is kept, and takes effect once released. For a step that must
    // not be cut in half, as the "U" of a transit already stored (cut short, the
    // transit would stay on the terminal, to be stored twice). An exchange is
    // bounded by the line's time-outs, so the hold is too.
    void HoldCancellation(bool hold) noexcept;

    // Waits ms on the line's clock (the platform's active clock), in one wait on
    // the line's and its token's cancel events, so that a cancellation ends it at
    // once and an idle line is not woken before its time. False when cancelled.
    bool Wait(std::chrono::milliseconds ms) noexcept;
    // Milliseconds on the line's monotonic clock (GetTickCount64).
    static std::uint64_t NowMs() noexcept;

    std::chrono::milliseconds ReplyTimeout() const noexcept;
    std::chrono::milliseconds InterByteTimeout() const noexcept;
    const LineOptions& Options() const noexcept;
    std::string_view Port() const noexcept;

    struct State; // the line's state, behind a pointer so that Cancel() survives moves

private:
    explicit Line(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

} // namespace px3700::host
