// Every way a host-engine call can fail, and the one place that names them in text.
//
// Nothing in the host engine throws on a line fault: a call returns a Result (see
// Result.h) that holds either its value or one of these errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace px3700::host {

enum class Errc : std::uint8_t {
    none,            // no error: what a default Error holds, and a success's error()
    timeout,         // no reply within the line's reply time-out (or a reply cut off mid-way
                     // by the inter-byte time-out); bytes: whatever had arrived
    refused,         // the terminal answered with reply code 'E'; reason: the value of its
                     // field 2 (atol), bytes: the reply
    malformed,       // a reply that failed validation (length, checksum, a NUL inside, no CR
                     // within the longest reply); reason: the wire::ReplyStatus, bytes: as read
    unexpected_code, // a valid reply whose code the operation does not expect; bytes: the reply
    not_open,        // local: the line is not open; nothing was sent
    too_long,        // local: the command would not fit a frame; nothing was sent
    line_break,      // local: a CR, LF or NUL inside a command text; nothing was sent
    line_lost,       // the device is gone (adapter pulled, other side of the line closed);
                     // reason: the Win32 error code. The line must be closed and reopened
    open_failed,     // Line::Open: the port could not be opened or configured; reason: the
                     // Win32 error code, bytes: the port name (cut to fit)
    write_failed,    // the frame could not be written whole within the write time-out;
                     // reason: the Win32 error code (0 when the time-out cut it)
    cancelled,       // Line::Cancel (or the line's CancelToken) ended the wait; the exchange
                     // under way is abandoned
    store_failed,    // the poller's TransitStore::Append failed; reason and bytes: the store's
    out_of_range,    // a card-request field (FGA, TPA or CDA) holds a number outside the 32-bit
                     // signed range; bytes: the reply
    wrong_terminal,  // a valid reply whose head names another terminal than the one asked (a
                     // late reply crossing into the next exchange): traced with its bytes and
                     // skipped, the exchange reads on for its own reply
};

// A short English text for every error kind ("no reply within the time-out", ...;
// "no error" for none). Never null; a value outside the enumeration gives
// "unknown error".
// Thread safety: pure, callable from any thread (not from a signal handler).
const char* Describe(Errc code) noexcept;

// The kind's name as it is spelt in the enumeration ("timeout", "line_lost", ...),
// for machines (JSON, bindings); "unknown" outside the enumeration. Pure.
const char* Name(Errc code) noexcept;

// One error, with its detail; a plain value, no heap, safe to copy between threads.
// A default Error is no error (code none), never one that reads as a real fault.
struct Error {
    // Room for a whole reply buffer (every reply, frame or port name) and for a
    // store's message of a few lines, which a site's log wants whole.
    static constexpr std::size_t kCapacity = 240;

    Errc code = Errc::none;
    // The terminal's reason (field 2 of an 'E' reply), a Win32 error code for line
    // faults, the wire::ReplyStatus for a malformed reply, the store's own code for
    // store_failed; 0 when there is none.
    long reason = 0;
    char bytes[kCapacity] = {}; // the reply bytes or a short detail; not NUL-terminated
    std::uint8_t length = 0;    // how many of bytes are used

    Error() = default;
    // Keeps at most kCapacity bytes of detail; the rest is cut.
    Error(Errc c, long r = 0, std::string_view detail = {}) noexcept : code(c), reason(r) {
        SetDetail(detail);
    }
    void SetDetail(std::string_view detail) noexcept {
        length = static_cast<std::uint8_t>(detail.size() < kCapacity ? detail.size() : kCapacity);
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = detail[i];
    }
    std::string_view detail() const noexcept { return {bytes, length}; }
    // Whether this is no error at all (code none).
    bool ok() const noexcept { return code == Errc::none; }
    // Describe(code).
    const char* what() const noexcept { return Describe(code); }
};

} // namespace px3700::host
