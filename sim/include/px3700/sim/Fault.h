// Faults on demand: how a reply is spoiled on its way to the host, and the
// bytes and pauses that then go on the line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px3700::sim {

enum class FaultKind {
    Silence,     // the terminal neither acts on the request nor answers
    CutShort,    // only the first `keep` characters, then the CR
    NoCR,        // the whole reply without its CR
    TooLong,     // a filler field makes `length` characters before the CR
    BadChecksum, // the last checksum digit is wrong
    Noise,       // `noise` bytes go out before the reply
    Split,       // the reply in `pieces` pieces with `pause` between them
    Late,        // the reply goes out `delay` after the request
    WrongHead,   // the reply under the head of terminal `head`, its checksum right
    ShortRecord, // only the first `fields` data fields, its checksum right
};

const char* Name(FaultKind kind);
std::optional<FaultKind> FaultKindNamed(std::string_view name);

struct Fault {
    FaultKind kind = FaultKind::Silence;
    int after = 0;      // replies that still go out sound before the fault sets in
    int remaining = -1; // replies still to spoil; -1: every one until cleared

    std::size_t keep = 8;                   // CutShort
    std::size_t length = 80;                // TooLong
    std::string noise = "#~";               // Noise
    int pieces = 3;                         // Split
    std::chrono::milliseconds pause{50};    // Split
    std::chrono::milliseconds delay{65000}; // Late: longer than a host's ten empty reads
    int head = -1;                          // WrongHead; -1: the terminal's number plus one
    std::size_t fields = 4;                 // ShortRecord: 4 of a transit's 7
};

// One write on the line, after a pause.
struct Chunk {
    std::chrono::milliseconds delay{0};
    std::string bytes;

    bool operator==(const Chunk& o) const { return delay == o.delay && bytes == o.bytes; }
};

// What goes on the line for one reply. `baud` above 0 paces every byte at ten
// bit times.
struct Transmission {
    std::vector<Chunk> chunks;
    int baud = 0;

    std::string Bytes() const; // all the chunks' bytes, in order
    std::chrono::microseconds ByteTime() const;
};

// The transmission of a reply frame (CR included) spoiled by `fault`, or as it
// is when `fault` is null. Silence gives no chunk at all.
Transmission Spoil(const std::string& reply, const Fault* fault);

} // namespace px3700::sim
