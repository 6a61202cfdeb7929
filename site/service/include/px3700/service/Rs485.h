// The kernel's RS-485 mode of a line, for adapters on a half-duplex two-wire
// line that need it (RTS raised while sending and dropped after, with delays):
// asked per line (site.json "rs485", the program's --rs485) and put on the
// port right after it is opened, through the platform layer.
#pragma once

#include <cstdint>
#include <string>

namespace px3700::service {

// The longest delay around a send that Linux's serial drivers keep (they cut a
// longer one down to it).
constexpr std::uint32_t kMaxRs485DelayMs = 100;

struct Rs485Config {
    bool enabled = false;
    std::uint32_t delayBeforeSendMs = 0; // RTS raised this long before a send
    std::uint32_t delayAfterSendMs = 0;  // and held this long after it

    friend bool operator==(const Rs485Config& a, const Rs485Config& b) {
        return a.enabled == b.enabled && a.delayBeforeSendMs == b.delayBeforeSendMs &&
               a.delayAfterSendMs == b.delayAfterSendMs;
    }
    friend bool operator!=(const Rs485Config& a, const Rs485Config& b) { return !(a == b); }
};

// Puts the open port `port` (the name it was opened by) in RS-485 mode when
// `config` asks for it. Returns empty when done or not asked; else why the
// adapter refused it, for a person: "the adapter has no RS-485 mode (...)",
// "the adapter refuses these RS-485 settings (...)", or the system's reason.
// Never throws but std::bad_alloc. Thread safety: as the port's own calls.
std::string ApplyRs485(const std::string& port, const Rs485Config& config);

} // namespace px3700::service
