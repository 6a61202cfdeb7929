// The terminal's names for the values of its records, in record order: the
// columns of a card file, the keys of JSON output, files and the service's
// API, the table headers.
#pragma once

#include <array>

namespace px3700::wire {

// A card-memory entry (Card).
constexpr std::array<const char*, 12> kCardFields = {"FLG", "TYP", "CDA", "PIN", "GIS", "MES",
                                                     "ANS", "ORS", "MIS", "SES", "REV", "CRD"};
// The memory configuration (MemoryConfig).
constexpr std::array<const char*, 12> kMemoryFields = {"FMC", "MAC", "LFN", "NCR", "CMN", "CMX",
                                                       "NBN", "NMP", "NFA", "RMS", "MCA", "MCR"};

} // namespace px3700::wire
