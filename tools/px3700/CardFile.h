// Card-memory entries in a CSV file: what `cards list --csv` writes and
// `cards add --csv` reads back.
//
// The first line names the columns, FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,
// REV,CRD or any of them in any order (CDA is needed; a column left out is 0);
// without that line every row holds the twelve values in that order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordNames.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

// A card-memory entry, as the terminal holds it.
using Card = px3700::wire::Card;

struct CardRow {
    int line = 0;
    Card card{};
};

// Reads every row, or throws UsageError ("FILE:LINE: ...") at the first fault:
// nothing of a faulty file is sent.
std::vector<CardRow> LoadCards(const std::string& path);
std::vector<CardRow> ParseCards(const std::string& text, const std::string& file);

// The header line and one line per entry, each ended by a line feed.
std::string CardsCsv(const std::vector<Card>& cards);
// One entry's line of that file, with its line end.
std::string CardCsvLine(const Card& card);

// The twelve values in record order, and back.
std::array<std::int32_t, 12> CardValues(const Card& card);
Card CardFrom(const std::array<std::int32_t, 12>& values);

// Where `cards list --csv PATH` leaves the entries of a walk that did not
// reach the end of the memory: "cards.csv" gives "cards.incomplete.csv" (the
// extension kept, so that a spreadsheet still opens it), "cards" gives
// "cards.incomplete".
std::string IncompleteName(const std::string& path);

} // namespace px3700::cli
