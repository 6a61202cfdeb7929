/*
 * Turns CSV text of card, TPR, PNR and message into a map keyed by card code, and answers card
 * requests from that map. Load reads the file and hands it to Parse, which throws UsageError at
 * the first bad row, so a list comes back whole or not at all. Decide looks a request up through
 * Find and falls back to the refusal text. RefusalMessage puts that kind of text through the same
 * three checks as a row's message: the characters, the field, then the length of the whole
 * command.
 */
#include "px3700/service/AllowList.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "px3700/service/Csv.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"

namespace px3700::service {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for a negative value, which
// a plain char holding a byte above 0x7F can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// All four names must match in order, with blanks and case ignored: "Card, TPR, PNR, Message" is a
// header. With "card,tpr,pnr,text" the row counts as data, and Parse then stops at "card" as a bad
// card code.
bool IsHeader(const CsvRow& row) {
    static const char* const kNames[] = {"card", "tpr", "pnr", "message"};
    if (row.fields.size() != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i) {
        std::string name = row.fields[i];
        name.erase(0, name.find_first_not_of(" \t"));
        // For a name of blanks only, the line above has emptied the string; npos + 1 then wraps to
        // 0 and erasing from 0 does nothing.
        name.erase(name.find_last_not_of(" \t") + 1);
        if (Lower(name) != kNames[i])
            return false;
    }
    return true;
}

} // namespace

// Parse also calls this to measure a row: the result keeps the full length even where the text was
// cut to the area.
CommandText AdmitCommand(std::int32_t TPR, std::int32_t PNR, const std::string& message) {
    return Formatted(
        [&](auto& area) { return px3700::wire::commands::FormatAdmit(area, TPR, PNR, message); });
}

CommandText RefuseCommand(const std::string& message) {
    return Formatted(
        [&](auto& area) { return px3700::wire::commands::FormatRefuse(area, message); });
}

px3700::host::Verdict AllowListDecider::Decide(const px3700::host::CardRequest& request) noexcept {
    px3700::host::Verdict verdict;
    const Admission* a = nullptr;
    // The poller refuses codes beyond 32 bits itself; this keeps the cast honest.
    if (list_ && request.CDA >= std::numeric_limits<std::int32_t>::min() &&
        request.CDA <= std::numeric_limits<std::int32_t>::max())
        a = list_->Find(static_cast<std::int32_t>(request.CDA));
    // A null list, a code beyond 32 bits and an unlisted card all arrive here alike, and get the
    // refusal text with the verdict's other members left as constructed.
    if (a == nullptr) {
        verdict.message.assign(refusal_);
        return verdict;
    }
    verdict.admit = true;
    verdict.TPR = a->TPR;
    verdict.PNR = a->PNR;
    verdict.message.assign(a->message);
    return verdict;
}

AllowList AllowList::Load(const std::string& path) {
    return Parse(ReadWholeFile(path, "--allow"), path);
}

AllowList AllowList::Parse(const std::string& text, const std::string& file) {
    AllowList list;
    const std::vector<CsvRow> rows = ParseCsv(text, file);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        // Row 0 is the first row ParseCsv kept, so comments and blank lines may stand above the
        // header. A header further down is read as data and fails.
        if (r == 0 && IsHeader(row))
            continue;
        if (row.fields.size() != 4)
            throw UsageError(
                At(file, row.line,
                   "expected 4 fields (card, TPR, PNR, message), " + FoundFields(row)));
        Admission a;
        const std::int32_t card = Int32Field(row, 0, "card code", file);
        a.TPR = Int32Field(row, 1, "TPR", file);
        a.PNR = Int32Field(row, 2, "PNR", file);
        // Blanks after the commas are for the eye, not for the terminal's display.
        std::string message = row.fields[3];
        message.erase(0, message.find_first_not_of(" \t"));
        message.erase(message.find_last_not_of(" \t") + 1);
        // Converted before the checks below, so that they count what the terminal gets: an e with
        // an acute accent is two bytes in UTF-8 but one in Latin-1.
        const auto latin1 = Utf8ToLatin1(message);
        if (!latin1)
            throw UsageError(
                At(file, row.line, "the message is not UTF-8 text of Latin-1 characters"));
        a.message = *latin1;
        if (const std::string why = FieldProblem(a.message); !why.empty())
            throw UsageError(At(file, row.line, "message: " + why));
        // The limit is on the whole command, so the message is tried together with this row's own
        // TPR and PNR.
        if (const std::string why = CommandProblem(AdmitCommand(a.TPR, a.PNR, a.message));
            !why.empty())
            throw UsageError(At(file, row.line, "message too long: " + why));
        a.line = row.line;
        const auto [it, added] = list.cards_.emplace(card, a);
        if (!added)
            throw UsageError(At(file, row.line,
                                "card " + std::to_string(card) + " is already listed on line " +
                                    std::to_string(it->second.line)));
    }
    return list;
}

void RefuseAnEmptyList(std::size_t cards, const std::string& what, const std::string& file,
                       const std::string& how) {
    if (cards == 0)
        throw UsageError(what + ": " + file + " lists no card (every card would be refused)" + how);
}

// The pointer leads into cards_, so it must not be used after the list is gone. Null means the
// card is not listed.
const Admission* AllowList::Find(std::int32_t card) const {
    const auto it = cards_.find(card);
    return it == cards_.end() ? nullptr : &it->second;
}

// Takes UTF-8 and returns Latin-1, ready for RefuseCommand; the result must not be converted
// again.
std::string RefusalMessage(const std::string& utf8, const std::string& option) {
    const auto latin1 = Utf8ToLatin1(utf8);
    if (!latin1)
        throw UsageError(option + ": the message is not UTF-8 text of Latin-1 characters");
    if (const std::string why = FieldProblem(*latin1); !why.empty())
        throw UsageError(option + ": " + why);
    if (const std::string why = CommandProblem(RefuseCommand(*latin1)); !why.empty())
        throw UsageError(option + ": message too long: " + why);
    return *latin1;
}

} // namespace px3700::service
