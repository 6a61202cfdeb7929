#include "px3700/service/MemoryImpact.h"

namespace px3700::service {

namespace {

// Record order FMC, MAC, LFN, NCR, CMN, CMX, NBN, NMP, NFA, RMS, MCA, MCR: the
// card layout wipes the card memory and all else; the period memory the
// periods down; the message memory the messages and transits; the transit
// memory the transits; MCA and MCR nothing. MAC and NCR are never written.
constexpr Wipe kWipedBy[12] = {Wipe::CardMemory, Wipe::Nothing,          Wipe::CardMemory,
                               Wipe::Nothing,    Wipe::CardMemory,       Wipe::CardMemory,
                               Wipe::CardMemory, Wipe::PersonalMessages, Wipe::Periods,
                               Wipe::Transits,   Wipe::Nothing,          Wipe::Nothing};

} // namespace

Wipe WipedBy(std::size_t index) {
    return index < 12 ? kWipedBy[index] : Wipe::Nothing;
}

Wipe WipedBy(const std::array<std::optional<std::int32_t>, 12>& changes,
             const std::array<int, 12>* held) {
    Wipe widest = Wipe::Nothing;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!changes[i] || (held != nullptr && (*held)[i] == *changes[i]))
            continue;
        if (static_cast<int>(WipedBy(i)) > static_cast<int>(widest))
            widest = WipedBy(i);
    }
    return widest;
}

std::string WipeText(Wipe wipe) {
    switch (wipe) {
    case Wipe::Nothing:
        return "nothing";
    case Wipe::Transits:
        return "the transits";
    case Wipe::PersonalMessages:
        return "the personal messages and the transits";
    case Wipe::Periods:
        return "the periods, the personal messages and the transits";
    case Wipe::CardMemory:
        return "the card memory, the periods, the personal messages and the transits";
    }
    return "nothing";
}

} // namespace px3700::service
