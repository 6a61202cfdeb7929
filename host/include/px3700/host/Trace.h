// What a Line tells a trace hook: every frame sent, every reply received and every
// fault, with a monotonic timestamp. The program's --trace and --capture are built
// on it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "px3700/host/Error.h"

namespace px3700::host {

enum class Direction { to_terminal, from_terminal };

struct TraceEvent {
    // When it happened, on the line's monotonic clock (GetTickCount64, which tests
    // run on a virtual clock), as milliseconds since that clock's epoch.
    std::chrono::steady_clock::time_point time;
    Direction direction = Direction::to_terminal;
    int terminal = 0;
    // to_terminal: the frame with its CR (or, for a local refusal, the command text
    // that was not sent). from_terminal: the bytes read, with the CR when one came.
    // Valid only during the call.
    std::string_view bytes;
    // Set when the step failed: a local refusal or write failure (to_terminal), a
    // time-out, malformed reply, line loss or cancellation (from_terminal); or
    // bytes the exchange skipped and read on (from_terminal): noise before a head
    // (malformed), a reply under another terminal's head (wrong_terminal).
    std::optional<Errc> fault;
    // With a fault, its reason as the call's Error has it: the wire::ReplyStatus
    // of a malformed reply, the Win32 error code of a lost line or a failed write;
    // 0 otherwise. A trace needs no second validation of the bytes.
    long reason = 0;
    // The reply code (index 5) of a valid reply, one skipped as another
    // terminal's included; 0 otherwise.
    char code = 0;
};

// Called on the thread that runs the exchange, inside it; must not call back into
// the same Line. A hook costs an allocation when set (std::function), none per event.
using TraceHook = std::function<void(const TraceEvent&)>;

} // namespace px3700::host
