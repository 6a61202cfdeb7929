// The requests of the control channel and their answers: one JSON object a
// line each way (sim/README.md, "The control channel"). Internal to the
// simulator's library; ControlChannel carries the lines, ControlClient builds
// them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "px3700/sim/Line.h"

namespace px3700::sim {

// FGA and FGT flags of a card read at each reader; bit 3 also sends the
// passage in direction 1, its absence in direction 2.
constexpr std::int32_t kExternalReader = 0x08;
constexpr std::int32_t kInternalReader = 0x04;

// A request longer than this is no request of the channel's.
constexpr std::size_t kMaxControlRequest = 4096;

// The answer to one request line (without its LF), itself one line of JSON
// without the LF: {"command": ..., "ok": true, ...} or {"ok": false, "error":
// ...}. `mutex` is held only while the request's change is made or the state
// copied, never while text is parsed or written. Never throws but
// std::bad_alloc.
std::string AnswerControl(std::string_view request, std::mutex& mutex, Line& line);

} // namespace px3700::sim
