/*
 * Turns a good reply frame into what is really sent when a fault is in force: a Transmission of
 * chunks, each with a delay and its bytes. Spoil picks the damage by the fault's kind; where only
 * the head or the number of fields is to be wrong, the text gets a fresh checksum through
 * Reframed. One name table serves both lookups, kind to name and name to kind.
 */
#include "px3700/sim/Fault.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "px3700/sim/Frame.h"

namespace px3700::sim {

namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};
// A kind without a row here is named "?" and cannot be found by its name.
constexpr KindName kNames[] = {
    {FaultKind::Silence, "silence"},
    {FaultKind::CutShort, "cut-short"},
    {FaultKind::NoCR, "no-cr"},
    {FaultKind::TooLong, "too-long"},
    {FaultKind::BadChecksum, "bad-checksum"},
    {FaultKind::Noise, "noise"},
    {FaultKind::Split, "split"},
    {FaultKind::Late, "late"},
    {FaultKind::WrongHead, "wrong-head"},
    {FaultKind::ShortRecord, "short-record"},
};

// The reply's text up to and with its last comma, framed again with its own
// checksum.
std::string Reframed(const std::string& text) {
    return text + ChecksumText(Checksum(text)) + kCR;
}

} // namespace

const char* Name(FaultKind kind) {
    for (const KindName& k : kNames)
        if (k.kind == kind)
            return k.name;
    return "?";
}

std::optional<FaultKind> FaultKindNamed(std::string_view name) {
    for (const KindName& k : kNames)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

std::string Transmission::Bytes() const {
    std::string all;
    for (const Chunk& c : chunks)
        all += c.bytes;
    return all;
}

// 9600 baud gives 10,000,000 / 9600 = 1041 microseconds, the fraction dropped; 0 or less gives no
// time at all.
std::chrono::microseconds Transmission::ByteTime() const {
    if (baud <= 0)
        return std::chrono::microseconds{0};
    // Start bit, eight data bits and a stop bit.
    return std::chrono::microseconds{10'000'000LL / baud};
}

// With a fault, reply must be a whole frame with a four-character checksum and its CR, since the
// offsets below count back from its end. Silence leaves the chunks empty.
Transmission Spoil(const std::string& reply, const Fault* fault) {
    Transmission tx;
    if (fault == nullptr) {
        tx.chunks.push_back({std::chrono::milliseconds{0}, reply});
        return tx;
    }
    const std::string body = reply.substr(0, reply.size() - 1); // without the CR
    switch (fault->kind) {
    case FaultKind::Silence:
        break;
    case FaultKind::CutShort:
        tx.chunks.push_back({{}, body.substr(0, std::min(fault->keep, body.size())) + kCR});
        break;
    case FaultKind::NoCR:
        tx.chunks.push_back({{}, body});
        break;
    case FaultKind::TooLong: {
        // Every field is kept and the checksum is right: only the length is wrong.
        const std::string head = body.substr(0, body.size() - 5); // up to the last comma
        const std::size_t fixed = head.size() + 6;                // two commas, four digits
        // With a head of 20 and a length of 80, fixed is 26 and filler 54: 20 + 1 + 54 + 1 + 4 =
        // 80, the CR not counted.
        const std::size_t filler = fault->length > fixed ? fault->length - fixed : 1;
        std::string longer = head + "," + std::string(filler, 'Z') + ",";
        longer += ChecksumText(Checksum(longer));
        tx.chunks.push_back({{}, longer + kCR});
        break;
    }
    case FaultKind::BadChecksum: {
        std::string wrong = reply;
        // The last checksum digit, just before the CR; 9 turns to 0 so that it stays a digit.
        char& last = wrong[wrong.size() - 2];
        last = last == '9' ? '0' : static_cast<char>(last + 1);
        tx.chunks.push_back({{}, wrong});
        break;
    }
    case FaultKind::Noise:
        tx.chunks.push_back({{}, fault->noise + reply});
        break;
    case FaultKind::Split: {
        const std::size_t pieces =
            static_cast<std::size_t>(std::clamp(fault->pieces, 1, static_cast<int>(reply.size())));
        std::size_t start = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            // Ten bytes in three pieces end at 3, 6 and 10, so the last piece takes what is left
            // over.
            const std::size_t end = reply.size() * (i + 1) / pieces;
            tx.chunks.push_back({i == 0 ? std::chrono::milliseconds{0} : fault->pause,
                                 reply.substr(start, end - start)});
            start = end;
        }
        break;
    }
    case FaultKind::Late:
        tx.chunks.push_back({fault->delay, reply});
        break;
    case FaultKind::WrongHead: {
        const std::string text = body.substr(0, body.rfind(',') + 1);
        const std::size_t colon = text.find(':');
        // Skips the L: "L007:" gives 7, and with no head set the reply claims to be from L008.
        const int own = std::atoi(text.substr(1, colon - 1).c_str());
        char head[16];
        std::snprintf(head, sizeof head, "L%03d", fault->head >= 0 ? fault->head : own + 1);
        tx.chunks.push_back({{}, Reframed(head + text.substr(colon))});
        break;
    }
    case FaultKind::ShortRecord: {
        // The head with its code, then as many fields as are kept, each with its comma.
        std::size_t end = body.find(',');
        // Stops at the comma before the checksum, so the old checksum is never kept as a field.
        for (std::size_t kept = 0; kept < fault->fields && end != body.rfind(','); ++kept)
            end = body.find(',', end + 1);
        tx.chunks.push_back({{}, Reframed(body.substr(0, end + 1))});
        break;
    }
    }
    return tx;
}

} // namespace px3700::sim
