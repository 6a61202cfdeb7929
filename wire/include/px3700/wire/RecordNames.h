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
// The dump of a personal message (PersonalMessage).
constexpr std::array<const char*, 3> kPersonalMessageFields = {"TPM", "CDM", "MSU"};
// A card read waiting for a verdict (CardRequest).
constexpr std::array<const char*, 3> kCardRequestFields = {"FGA", "TPA", "CDA"};

} // namespace px3700::wire
