// Where the component meets the line protocol's library: its records converted
// to and from the protocol's records (the same values in the same order), and a
// fixed command text copied into a command buffer of its own, since EnviarComando
// takes char*. Internal to the component; not installed.
#pragma once

#include <cstddef>
#include <cstring>

#include "Px3700.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"

namespace px3700::component {

namespace wire = px3700::wire;

static_assert(TPx3700::BufferSize == wire::kBufferSize, "one buffer size for every frame");
static_assert(sizeof(TCard) == sizeof(wire::Card) && sizeof(RMem) == sizeof(wire::MemoryConfig) &&
                  sizeof(CAB) == sizeof(wire::Band) && sizeof(POP) == sizeof(wire::Parameters) &&
                  sizeof(RClock) == sizeof(wire::ClockSetting) &&
                  sizeof(TSD) == sizeof(wire::TimeSetting),
              "each record holds the terminal's values, no more");

static_assert(FMC_LONG_CODES == wire::kFmcLongCodes && FMC_MINI_MEMORY == wire::kFmcMiniMemory,
              "the header's flags are the terminal's");

inline wire::Card ToWire(const TCard& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}
inline TCard FromWire(const wire::Card& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}
inline wire::MemoryConfig ToWire(const RMem& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}
inline RMem FromWire(const wire::MemoryConfig& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}
inline wire::Band ToWire(const CAB& b) {
    return {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8};
}
inline CAB FromWire(const wire::Band& b) {
    return {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8};
}
inline wire::Parameters ToWire(const POP& p) {
    return {p.Item1, p.Item2, p.Item3, p.Item4, p.Item5, p.Item6, p.Item7, p.Item8};
}
inline wire::ClockSetting ToWire(const RClock& c) {
    return {c.Item1, c.Item2, c.Item3, c.Item4, c.Item5, c.Item6};
}
inline wire::TimeSetting ToWire(const TSD& t) {
    return {t.Item1, t.Item2, t.Item3, t.Item4, t.Item5, t.Item6, t.Item7};
}

// Copies a fixed command text, its NUL included, into command.
template <std::size_t N> void Copy(char (&command)[TPx3700::BufferSize], const char (&text)[N]) {
    static_assert(N <= TPx3700::BufferSize, "a fixed command fits its buffer");
    std::memcpy(command, text, N);
}

} // namespace px3700::component
