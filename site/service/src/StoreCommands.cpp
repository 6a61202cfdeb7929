// The allow list's file, the transits' exports and the status, as text.
#include "px3700/service/StoreCommands.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "px3700/service/AllowList.h"
#include "px3700/service/Csv.h"
#include "px3700/service/MachineJson.h"
#include "px3700/service/ShownText.h"
#include "px3700/service/SiteHosts.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"
#include "px3700/wire/Records.h"

namespace px3700::service {

namespace {

using px3700::service::UsageError;
using store::AllowedCard;

// Turns the allow list's CSV text into checked cards, and turns cards, transits, decisions, states
// and hosts into CSV, JSON or padded tables. Reading is all or nothing: ParseAllowCsv passes each
// row through UserBound and CheckCard, and the first bad one throws UsageError, so a caller gets a
// whole list or none. The two status views both walk the sorted map that Merge builds from states
// and summaries; LeaveOutRetired has to run before them if retired lines are not to show. Nothing
// is kept between calls.
const char* const kColumns[] = {"card",       "tpr",         "pnr", "message",
                                "valid_from", "valid_until", "note"};
// The first four columns are required. The last three can be left off only from the right, because
// fields are read by their position.
constexpr std::size_t kLeastColumns = 4;
constexpr std::size_t kMostColumns = 7;

// Only spaces and tabs go. Blank text ends empty: the first erase removes it all, and in the
// second npos + 1 wraps to 0, which is a valid position in an empty string.
std::string Trim(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    return text;
}

// A header may stop after any column from the fourth on, but its names must follow kColumns in
// order, in any letter case: "Card, TPR, pnr, Message" is one. A single other name makes the row
// count as data.
bool IsHeader(const px3700::service::CsvRow& row) {
    if (row.fields.size() < kLeastColumns || row.fields.size() > kMostColumns)
        return false;
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
        std::string name = Trim(row.fields[i]);
        // tolower is undefined for negative values, so each byte goes in as unsigned char.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name != kColumns[i])
            return false;
    }
    return true;
}

std::string Local(const std::optional<store::Time>& t) {
    return t ? store::LocalText(*t) : std::string();
}

// Local time to the microsecond: 2026-12-21T00:30:01.123456+0100.
std::string LocalMicros(store::Time t) {
    // The fraction of a second is the same in local time and in UTC, so it is cut from the UTC
    // text and put between the first 19 characters, 2026-12-21T00:30:01, and the offset.
    const std::string whole = store::LocalText(t);
    const std::string utc = store::StoredTime(t); // ...:SS.ffffffZ
    const std::size_t dot = utc.find('.');
    return whole.substr(0, 19) + utc.substr(dot, 7) + whole.substr(19);
}

// Pads to `width` characters (UTF-8 continuation bytes take no column), its
// control characters escaped: every text of a table comes from outside.
std::string Pad(const std::string& raw, std::size_t width) {
    // Escaping can lengthen the text, so it comes before the count.
    const std::string text = px3700::service::ShownText(raw);
    const std::size_t shown =
        static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            // Continuation bytes have the form 10xxxxxx. An "é" is two bytes in UTF-8 and counts
            // as one column.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    // A text that fills or overruns its column still gets one space, so that neighbours never run
    // together: 12 characters in a column of 12 come out as 13.
    return shown >= width ? text + " " : text + std::string(width - shown, ' ');
}

// A CSV cell of outside text, its control characters escaped.
std::string Cell(const std::string& text) {
    return px3700::service::CsvField(px3700::service::ShownText(text));
}

} // namespace

// Blank text means no bound. `what` opens the error message and is expected to end in a space, as
// the callers here pass it.
std::optional<store::Time> UserBound(const std::string& text, bool until, const std::string& what) {
    const std::string t = Trim(text);
    if (t.empty())
        return std::nullopt;
    const auto parsed = store::ParseUserTime(t, until);
    if (!parsed)
        throw UsageError(what + px3700::service::QuotedField(t) +
                         " is not a date (2026-12-31) or a date and time (2026-12-31T18:00, "
                         "optionally with Z or an offset), of a year from 0001 to 9999");
    // An upper bound past the stored range is not refused here as a lower one is: StoredUpperBound
    // settles what is kept for it.
    if (until)
        return store::StoredUpperBound(parsed);
    // The limit itself is already out of range, hence >= and not >.
    if (*parsed >= store::kEndOfStoredTime)
        throw UsageError(what + px3700::service::QuotedField(t) +
                         " is past 9999-12-31, the last day the store keeps");
    return parsed;
}

// Checks what the number fields cannot show: that the message can be sent to a terminal and that
// the validity window is not empty. `where` opens each error, so the caller decides how the place
// is named.
void CheckCard(const AllowedCard& card, const std::string& where) {
    // The checks below work on the Latin-1 bytes, in which "é" is one byte and not the two it has
    // in UTF-8.
    const auto latin1 = px3700::service::Utf8ToLatin1(card.message);
    if (!latin1)
        throw UsageError(where + "the message is not UTF-8 text of Latin-1 characters");
    if (const std::string why = px3700::service::FieldProblem(*latin1); !why.empty())
        throw UsageError(where + "message: " + why);
    // Length is judged on the finished command with this card's TPR and PNR in it, not on the
    // message alone.
    if (const std::string why = px3700::service::CommandProblem(
            px3700::service::AdmitCommand(card.TPR, card.PNR, *latin1));
        !why.empty())
        throw UsageError(where + "message too long: " + why);
    // Equal bounds are refused too, since a window from 10:00 to 10:00 would hold no moment. With
    // one bound missing there is nothing to compare.
    if (card.validFrom && card.validUntil && *card.validUntil <= *card.validFrom)
        throw UsageError(where + "valid_until is not after valid_from");
}

std::vector<AllowedCard> ParseAllowCsv(const std::string& text, const std::string& file) {
    std::vector<AllowedCard> cards;
    // Card code to the line that listed it first, so that the error for a duplicate can name both
    // places.
    std::map<std::int64_t, int> lines;
    const auto rows = px3700::service::ParseCsv(text, file);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // Only the very first row may be a header. The same names further down are read as a card.
        if (r == 0 && IsHeader(row))
            continue;
        // The line comes from the parser's row and not from the index r, which counts rows.
        const std::string where = file + ":" + std::to_string(row.line) + ": ";
        if (row.fields.size() < kLeastColumns || row.fields.size() > kMostColumns)
            throw UsageError(where +
                             "expected 4 to 7 fields (card, TPR, PNR, message, valid_from, "
                             "valid_until, note), " +
                             px3700::service::FoundFields(row));
        auto number = [&](std::size_t i, const char* what) {
            return px3700::service::Int32Field(row, i, what, file);
        };
        AllowedCard card;
        card.code = number(0, "card code");
        card.TPR = number(1, "TPR");
        card.PNR = number(2, "PNR");
        card.message = Trim(row.fields[3]);
        // A column left off leaves its member as AllowedCard sets it up; a column present but
        // blank gives no bound.
        if (row.fields.size() > 4)
            card.validFrom = UserBound(row.fields[4], false, where + "valid_from ");
        if (row.fields.size() > 5)
            card.validUntil = UserBound(row.fields[5], true, where + "valid_until ");
        if (row.fields.size() > 6)
            card.note = Trim(row.fields[6]);
        CheckCard(card, where);
        const auto [it, added] = lines.emplace(card.code, row.line);
        if (!added)
            throw UsageError(where + "card " + std::to_string(card.code) +
                             " is already listed on line " + std::to_string(it->second));
        cards.push_back(std::move(card));
    }
    return cards;
}

// The columns must stay in the order in which TransitCsv writes its values. Neither adds a line
// end; that is left to the caller.
std::string TransitCsvHeader() {
    std::string header = "id,host,line,terminal";
    for (const char* name : px3700::wire::kTransitFieldNames)
        header += std::string(",") + name;
    return header + ",terminal_time,received,possible_repeat";
}

namespace {

// The terminal sends date and time as plain fields without a zone, so the zone and the time of
// receipt are needed to place them. Nothing comes back when they give no time.
std::optional<std::string> TerminalTimeText(const store::TransitRow& row,
                                            const store::TimeZone& zone) {
    const auto t =
        store::TerminalTime(row.fields[px3700::wire::kTransitDateField],
                            row.fields[px3700::wire::kTransitTimeField], zone, row.received);
    if (!t)
        return std::nullopt;
    return zone.Iso(*t);
}

} // namespace

std::string TransitCsv(const store::TransitRow& row, const store::TimeZone& zone) {
    std::string line = std::to_string(row.id) + "," + Cell(row.host) + "," + Cell(row.line) + "," +
                       std::to_string(row.terminal);
    for (const std::string& f : row.fields)
        line += "," + Cell(f);
    // A terminal time that cannot be worked out leaves an empty cell, so the later columns keep
    // their places.
    line += "," + TerminalTimeText(row, zone).value_or("") + "," + LocalMicros(row.received) + "," +
            (row.possibleRepeat ? "1" : "0");
    return line;
}

std::string TransitJsonLine(const store::TransitRow& row, const store::TimeZone& zone) {
    const auto& kNames = px3700::wire::kTransitFieldNames;
    // The ordered type keeps keys as they are inserted, which gives the same order as the CSV
    // columns.
    nlohmann::ordered_json j;
    j["id"] = row.id;
    j["host"] = row.host;
    j["line"] = row.line;
    j["terminal"] = row.terminal;
    for (std::size_t i = 0; i < row.fields.size(); ++i)
        j[kNames[i]] = row.fields[i];
    const auto terminalTime = TerminalTimeText(row, zone);
    // The key is present even without a time, as null, so each line has the same keys.
    j["terminal_time"] = terminalTime ? nlohmann::ordered_json(*terminalTime) : nullptr;
    j["received"] = LocalMicros(row.received);
    j["possible_repeat"] = row.possibleRepeat;
    return MachineLine(j);
}

std::string DecisionCsvHeader() {
    return "id,host,line,terminal,card,outcome,decided";
}

// The order must match DecisionCsvHeader. The time is given to the second here, while transits
// carry microseconds.
std::string DecisionCsv(const store::DecisionRow& row) {
    return std::to_string(row.id) + "," + Cell(row.host) + "," + Cell(row.line) + "," +
           std::to_string(row.terminal) + "," + std::to_string(row.card) + "," +
           store::ToText(row.outcome) + "," + store::LocalText(row.decided);
}

nlohmann::ordered_json DecisionJson(const store::DecisionRow& row) {
    // Each inner pair starts with a string, which is what makes the library build an object from
    // this list and not an array.
    return {{"id", row.id},
            {"host", row.host},
            {"line", row.line},
            {"terminal", row.terminal},
            {"card", CardText(row.card)},
            {"outcome", store::ToText(row.outcome)},
            {"decided", store::LocalText(row.decided)}};
}

// No name means the host's zone. An unknown name throws instead of falling back to it, since times
// in the wrong zone would look right.
store::TimeZone ZoneOption(const std::string& name, const std::string& what) {
    if (name.empty())
        return store::TimeZone::Host();
    auto zone = store::TimeZone::Named(name);
    if (!zone)
        throw UsageError(what + px3700::service::QuotedField(name) +
                         " is no time zone of the zone database: give an IANA name such as "
                         "\"Europe/Vienna\", or leave it out for the host's");
    return *zone;
}

nlohmann::ordered_json CardJson(const AllowedCard& card) {
    nlohmann::ordered_json j;
    j["card"] = CardText(card.code);
    j["TPR"] = card.TPR;
    j["PNR"] = card.PNR;
    j["message"] = card.message;
    j["valid_from"] = card.validFrom ? nlohmann::ordered_json(Local(card.validFrom)) : nullptr;
    j["valid_until"] = card.validUntil ? nlohmann::ordered_json(Local(card.validUntil)) : nullptr;
    j["note"] = card.note;
    return j;
}

std::string CardsTable(const std::vector<AllowedCard>& cards) {
    std::string out = Pad("card", 12) + Pad("TPR", 6) + Pad("PNR", 6) + Pad("message", 24) +
                      Pad("valid from", 26) + Pad("valid until", 26) + "note\n";
    // The note is the last column and takes no padding, so it has to be escaped here; the other
    // texts are escaped by Pad.
    for (const AllowedCard& c : cards)
        out += Pad(std::to_string(c.code), 12) + Pad(std::to_string(c.TPR), 6) +
               Pad(std::to_string(c.PNR), 6) + Pad(c.message, 24) +
               Pad(c.validFrom ? Local(c.validFrom) : "-", 26) +
               Pad(c.validUntil ? Local(c.validUntil) : "-", 26) +
               px3700::service::ShownText(c.note) + "\n";
    out += std::to_string(cards.size()) + (cards.size() == 1 ? " card\n" : " cards\n");
    return out;
}

namespace {

using Key = std::tuple<std::string, std::string, int>;

// Both pointers lead into the vectors given to Merge, so those must outlive the map and stay
// unchanged. Null means that the store has no such row.
struct Merged {
    const store::StateRow* state = nullptr;
    const store::TerminalSummary* summary = nullptr;
};

// Terminals by host and line, each with what the store knows of it; a line's
// own state sits under kLineItself.
std::map<Key, Merged> Merge(const std::vector<store::StateRow>& states,
                            const std::vector<store::TerminalSummary>& summaries) {
    // Keys sort by host, then line, then terminal, so the entries of one line stand together.
    // StatusJson relies on this to group them.
    std::map<Key, Merged> all;
    for (const auto& s : states)
        all[{s.host, s.line, s.terminal}].state = &s;
    // A terminal with transits but no recorded state gets its entry here, with a null state.
    for (const auto& s : summaries)
        all[{s.host, s.line, s.terminal}].summary = &s;
    return all;
}

// Up, down, or stopped: a line whose poll is over, and its terminals.
const char* StateWord(const store::StateRow& s) {
    if (s.up)
        return "up";
    // The detail is compared whole with the text StateRecorder writes on a stop. Any other detail,
    // that of a retired line included, reads as down.
    return s.detail == kStoppedDetail ? "stopped" : "down";
}

// Without a row the state is "unknown" and since is null. The detail key appears only when there
// is a text for it.
nlohmann::ordered_json StateJson(const store::StateRow* s) {
    nlohmann::ordered_json j;
    j["state"] = s ? StateWord(*s) : "unknown";
    j["since"] = s ? nlohmann::ordered_json(store::LocalText(s->since)) : nullptr;
    if (s && !s->detail.empty())
        j["detail"] = s->detail;
    return j;
}

} // namespace

void LeaveOutRetired(std::vector<store::StateRow>& states,
                     std::vector<store::TerminalSummary>& summaries) {
    // The retired lines are collected before anything is erased, because a terminal's row may come
    // ahead of the row of its line. The line's own row decides for all its terminals, whatever
    // their rows say.
    std::set<std::pair<std::string, std::string>> retired;
    for (const auto& r : states)
        if (r.terminal == store::kLineItself && !r.up && r.detail == kRetiredDetail)
            retired.insert({r.host, r.line});
    const auto gone = [&](const auto& r) { return retired.count({r.host, r.line}) != 0; };
    states.erase(std::remove_if(states.begin(), states.end(), gone), states.end());
    summaries.erase(std::remove_if(summaries.begin(), summaries.end(), gone), summaries.end());
}

nlohmann::ordered_json StatusJson(const std::vector<store::StateRow>& states,
                                  const std::vector<store::TerminalSummary>& summaries) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const auto& [key, m] : Merge(states, summaries)) {
        const auto& [host, line, terminal] = key;
        // A change of host or line opens a new object: (a, 1, 3), (a, 1, 4), (a, 2, 1) give two
        // lines, the first with two terminals.
        if (lines.empty() || lines.back()["host"] != host || lines.back()["line"] != line) {
            nlohmann::ordered_json l;
            l["host"] = host;
            l["line"] = line;
            // These values stand when a line has terminals in the store but no row of its own.
            l["state"] = "unknown";
            l["since"] = nullptr;
            l["terminals"] = nlohmann::ordered_json::array();
            lines.push_back(l);
        }
        // Taken after the push_back, which may move the array's elements and would leave an
        // earlier reference dangling.
        auto& l = lines.back();
        const nlohmann::ordered_json state = StateJson(m.state);
        if (terminal == store::kLineItself) {
            // state and since are overwritten in place and keep their position; a detail is new
            // and lands after terminals.
            for (const auto& item : state.items())
                l[item.key()] = item.value();
            continue;
        }
        nlohmann::ordered_json t;
        t["terminal"] = terminal;
        for (const auto& item : state.items())
            t[item.key()] = item.value();
        // Read back from the export's own line, so a transit has the same keys and formats in both
        // outputs.
        if (m.summary && m.summary->last)
            t["last_transit"] = nlohmann::ordered_json::parse(TransitJsonLine(*m.summary->last));
        else
            t["last_transit"] = nullptr;
        t["today"] = {{"transits", m.summary ? m.summary->transits : 0},
                      {"admitted", m.summary ? m.summary->admitted : 0},
                      {"refused", m.summary ? m.summary->refused : 0}};
        l["terminals"].push_back(t);
    }
    return lines;
}

std::string StatusTable(const std::vector<store::StateRow>& states,
                        const std::vector<store::TerminalSummary>& summaries) {
    const auto all = Merge(states, summaries);
    if (all.empty())
        return "no line has reported to this store yet\n";
    std::string out = Pad("host", 14) + Pad("line", 12) + Pad("terminal", 10) + Pad("state", 8) +
                      Pad("since", 26) + Pad("last transit", 36) +
                      "today: transits admitted refused\n";
    for (const auto& [key, m] : all) {
        const auto& [host, line, terminal] = key;
        std::string last = "-";
        // The card field is outside text; it is escaped when Pad takes `last` below.
        if (m.summary && m.summary->last)
            last =
                store::LocalText(m.summary->last->received) + " card " + m.summary->last->fields[2];
        // The row of the line itself has no counts, and its cell stays empty.
        std::string counts;
        if (terminal != store::kLineItself)
            counts = Pad(std::to_string(m.summary ? m.summary->transits : 0), 16) +
                     Pad(std::to_string(m.summary ? m.summary->admitted : 0), 9) +
                     std::to_string(m.summary ? m.summary->refused : 0);
        std::string state = m.state ? StateWord(*m.state) : "-";
        out += Pad(host, 14) + Pad(line, 12) +
               Pad(terminal == store::kLineItself ? "line" : std::to_string(terminal), 10) +
               Pad(state, 8) + Pad(m.state ? store::LocalText(m.state->since) : "-", 26) +
               Pad(terminal == store::kLineItself ? "" : last, 36) + counts;
        // Removes the padding before a detail is added. The loop ends at the latest at the
        // previous row's line end, so finished rows stay whole.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        // The detail of a stopped line is left out, as the state column already says it.
        if (m.state && !m.state->up && !m.state->detail.empty() &&
            m.state->detail != kStoppedDetail)
            out += "  (" + px3700::service::ShownText(m.state->detail) + ")";
        out += "\n";
    }
    return out;
}

std::string HostsTable(const std::vector<store::HostRow>& hosts, store::Time now) {
    std::string out = Pad("host", 14) + Pad("state", 9) + Pad("since", 26) + "api\n";
    for (const store::HostRow& h : hosts) {
        // State and since are worked out from the same `now`, so the two cannot disagree within a
        // row.
        out += Pad(h.name, 14) + Pad(HostState(h, now), 9) +
               Pad(store::LocalText(HostSince(h, now)), 26) + (h.api.empty() ? "-" : h.api);
        out += "\n";
    }
    return out;
}

} // namespace px3700::service
