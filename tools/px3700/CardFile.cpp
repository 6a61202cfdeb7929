/*
 * Converts card entries between CSV text and Card values. Reading goes from LoadCards to
 * ParseCards, which settles the column order from an optional header row, then builds and checks
 * one card a row; the first bad row throws, so a caller gets the whole file's cards or none.
 * Writing goes through CardCsvLine, either for a list in CardsCsv or entry by entry. Both
 * directions rest on the one field order shared by kCardFields, CardValues and CardFrom.
 */
#include "CardFile.h"

#include <optional>

#include "px3700/service/Csv.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"

namespace px3700::cli {

namespace {

// The place of CDA in the field order, counted from 0 after FLG and TYP.
constexpr std::size_t kCardCode = 2;

// Text of blanks only comes out empty: the first erase removes it all, and in the second npos + 1
// wraps to 0, which is valid on an empty string.
std::string Trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    return text;
}

std::optional<std::size_t> FieldIndex(const std::string& name) {
    for (std::size_t i = 0; i < kCardFields.size(); ++i)
        if (name == kCardFields[i])
            return i;
    return std::nullopt;
}

} // namespace

std::array<std::int32_t, 12> CardValues(const Card& c) {
    return {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES, c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
}

// Fills Card by position, so the order of its members must match the list in CardValues; a member
// moved in one place only would swap values silently.
Card CardFrom(const std::array<std::int32_t, 12>& v) {
    return Card{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

std::vector<CardRow> LoadCards(const std::string& path) {
    return ParseCards(service::ReadWholeFile(path, "--csv"), path);
}

std::vector<CardRow> ParseCards(const std::string& text, const std::string& file) {
    const std::vector<service::CsvRow> rows = service::ParseCsv(text, file);
    std::vector<CardRow> cards;
    // Which record element each column fills.
    std::vector<std::size_t> columns = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::size_t first = 0;
    // A first field that is not a 32-bit number marks a header row. Without one, the row is
    // already data and must have all twelve fields in the default order.
    if (!rows.empty() && !rows[0].fields.empty() && !service::ParseInt32(rows[0].fields[0])) {
        const service::CsvRow& header = rows[0];
        columns.clear();
        std::array<int, 12> seenOn{};
        for (const std::string& field : header.fields) {
            const std::string name = Trimmed(field);
            const auto index = FieldIndex(name);
            if (!index)
                throw service::UsageError(
                    service::At(file, header.line,
                                "unknown column \"" + name +
                                    "\" (columns: FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,"
                                    "REV,CRD)" +
                                    service::SeparatorNote(header)));
            // A repeated column would let its later field overwrite the earlier one in values.
            if (seenOn[*index] != 0)
                throw service::UsageError(
                    service::At(file, header.line, "column " + name + " named twice"));
            seenOn[*index] = 1;
            columns.push_back(*index);
        }
        if (seenOn[kCardCode] == 0)
            throw service::UsageError(
                service::At(file, header.line, "no CDA column: every entry needs a card code"));
        first = 1;
    }
    for (std::size_t r = first; r < rows.size(); ++r) {
        const service::CsvRow& row = rows[r];
        // The count is held against the header's columns, not against twelve: under "CDA,PIN" each
        // row needs exactly two fields. This also keeps the index into columns below in step with
        // the row.
        if (row.fields.size() != columns.size())
            throw service::UsageError(service::At(file, row.line,
                                                  "expected " + std::to_string(columns.size()) +
                                                      " fields, " + service::FoundFields(row)));
        // Columns the header leaves out stay 0. Under "PIN,CDA", the row "99,1234" sets values[3]
        // to 99 and values[2] to 1234.
        std::array<std::int32_t, 12> values{};
        for (std::size_t i = 0; i < columns.size(); ++i) {
            values[columns[i]] = service::Int32Field(row, i, kCardFields[columns[i]], file);
        }
        CardRow card{row.line, CardFrom(values)};
        // Checked while the row's line number is at hand, and before any card of the file is
        // returned to be sent.
        if (const std::string why = service::CommandProblem(service::AddCommand(card.card));
            !why.empty())
            throw service::UsageError(
                service::At(file, row.line, "entry too long for one command: " + why));
        cards.push_back(card);
    }
    return cards;
}

// An empty list gives the header line alone, which is how CsvOut starts its file before adding
// lines with CardCsvLine.
std::string CardsCsv(const std::vector<Card>& cards) {
    std::string text;
    for (std::size_t i = 0; i < kCardFields.size(); ++i)
        text += std::string(i == 0 ? "" : ",") + kCardFields[i];
    text += "\n";
    for (const Card& card : cards)
        text += CardCsvLine(card);
    return text;
}

std::string CardCsvLine(const Card& card) {
    std::string line;
    const auto values = CardValues(card);
    for (std::size_t i = 0; i < values.size(); ++i)
        line += (i == 0 ? "" : ",") + std::to_string(values[i]);
    return line + "\n";
}

// The mark goes before the extension so that the file still opens by its type: "out/list.csv"
// gives "out/list.incomplete.csv". A dot in a directory name or at the start of the file name is
// no extension: "a.b/list" gives "a.b/list.incomplete", and "out/.cards" gives
// "out/.cards.incomplete".
std::string IncompleteName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    const bool extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    if (!extension)
        return path + ".incomplete";
    return path.substr(0, dot) + ".incomplete" + path.substr(dot);
}

} // namespace px3700::cli
