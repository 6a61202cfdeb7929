// `px3700 cards ...`: the card memory.
//
// The list walks the memory one step at a time ("O?", then "A?" and "N?" until
// the no-card reply), so that a silent or refusing terminal is told from the
// end of the memory, and a signal stops the walk between two steps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>

#include "CardFile.h"
#include "Session.h"
#include "Signals.h"
#include "WalkProgress.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/Failure.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

namespace {

namespace host = px3700::host;
namespace wire = px3700::wire;

std::vector<std::string> CardCells(const Card& card) {
    std::vector<std::string> cells;
    for (std::int32_t v : CardValues(card))
        cells.push_back(std::to_string(v));
    return cells;
}

std::vector<std::string> CardHeaders() {
    return std::vector<std::string>(kCardFields.begin(), kCardFields.end());
}

// Walks one terminal's memory, handing each entry to `entry` as it comes (none
// is kept); false when the walk did not end on the no-card reply. `count` is the
// entries walked.
template <typename OnEntry>
bool Walk(Session& s, int terminal, std::size_t& count, OnEntry&& entry) {
    count = 0;
    // The entries it holds, for the progress: a terminal that does not say
    // has its walk shown without a total.
    std::optional<long> total;
    if (const auto memory = s.terminals.ReadMemoryConfig(terminal); memory)
        total = memory.value().NCR;
    else if (memory.code() == host::Errc::cancelled) {
        s.Fail(terminal, "stopped: the list is incomplete", "stopped");
        return false;
    }
    if (const host::Status first = s.terminals.FirstCard(terminal); !first) {
        if (first.code() == host::Errc::cancelled)
            s.Fail(terminal, "stopped: the list is incomplete", "stopped");
        else
            s.Fail(terminal, wire::commands::kCardFirst, first.error());
        return false;
    }
    WalkProgress progress(s.err, ::isatty(::fileno(s.err)) != 0, terminal, total);
    while (!StopRequested()) {
        if (count == static_cast<std::size_t>(wire::kMaxCardWalk)) {
            s.Fail(terminal,
                   "the walk stopped after " + std::to_string(wire::kMaxCardWalk) +
                       " entries without reaching the end of the memory",
                   "incomplete");
            return false;
        }
        const auto read = s.terminals.ReadCard(terminal);
        if (!read) {
            if (read.code() == host::Errc::cancelled)
                break;
            s.Fail(terminal, wire::commands::kCardRead, read.error());
            return false;
        }
        if (!read.value())
            return true;
        ++count;
        entry(*read.value());
        progress.Entry();
        if (const host::Status next = s.terminals.NextCard(terminal); !next) {
            if (next.code() == host::Errc::cancelled)
                break;
            s.Fail(terminal, wire::commands::kCardNext, next.error());
            return false;
        }
    }
    s.Fail(terminal, "stopped: the list is incomplete", "stopped");
    return false;
}

// The --csv file, written entry by entry beside its place. A whole walk puts
// it in its place; a walk that did not reach the end of the memory (a signal,
// the line lost, a terminal that stopped answering) leaves the entries it read
// under the name IncompleteName gives, so that an incomplete list never
// passes for the memory's, whether a person opens it in a spreadsheet (its
// name says so) or a script reads the file it asked for (there is none, and
// the exit status is not 0).
class CsvOut {
public:
    explicit CsvOut(const std::string& path) : path_(path), partial_(path + ".partial") {
        if (path_.empty())
            return;
        file_.open(partial_, std::ios::binary | std::ios::trunc);
        file_ << CardsCsv({});
    }
    ~CsvOut() {
        if (file_.is_open()) {
            file_.close();
            std::remove(partial_.c_str());
        }
    }
    void Entry(const Card& card) {
        if (file_.is_open())
            file_ << CardCsvLine(card);
    }
    // Puts the file in its place, or with an incomplete walk under the name
    // of an incomplete list; the path written, empty when it could not be.
    std::string Keep(bool whole) {
        file_.close();
        const std::string path = whole ? path_ : IncompleteName(path_);
        if (!file_.fail() && std::rename(partial_.c_str(), path.c_str()) == 0)
            return path;
        std::remove(partial_.c_str());
        return {};
    }

private:
    std::string path_, partial_;
    std::ofstream file_;
};

int List(Session& s) {
    const Invocation& o = s.options;
    InstallStopHandlers();
    int status = kExitDone;
    CsvOut csv(o.csvFile);
    for (int terminal : o.terminals) {
        StreamedTable table(s.out, CardHeaders(), Json{{"terminal", terminal}});
        std::size_t count = 0;
        const bool whole = Walk(s, terminal, count, [&](const Card& card) {
            table.Row(CardCells(card));
            csv.Entry(card);
        });
        s.out.Note("terminal " + std::to_string(terminal) + ": " + std::to_string(count) +
                   (count == 1 ? " entry" : " entries") + (whole ? "" : " (incomplete)"));
        if (!whole) {
            status = kExitTerminal;
            break;
        }
    }
    if (o.csvFile.empty())
        return status;
    const std::string kept = csv.Keep(status == kExitDone);
    if (kept.empty()) {
        std::fprintf(s.err, "px3700: --csv: cannot write %s\n",
                     (status == kExitDone ? o.csvFile : IncompleteName(o.csvFile)).c_str());
        return status == kExitDone ? kExitUsage : status;
    }
    if (status != kExitDone)
        s.Note(o.terminals.front(),
               "the list is incomplete: the entries read are in " + kept + ", not in " + o.csvFile);
    return status;
}

struct AddRow {
    int line; // 0: from the command line
    Card card;
};

// Card codes that a file lists more than once, each with its lines: the
// terminal keeps one entry a code, so the last row of a code holds.
std::map<std::int32_t, std::vector<int>> Duplicates(const std::vector<AddRow>& rows) {
    std::map<std::int32_t, std::vector<int>> lines;
    for (const AddRow& row : rows)
        if (row.line > 0)
            lines[row.card.CDA].push_back(row.line);
    for (auto it = lines.begin(); it != lines.end();)
        it = it->second.size() < 2 ? lines.erase(it) : std::next(it);
    return lines;
}

// What the rows of one terminal came to.
struct AddTally {
    std::size_t added = 0, memoryFull = 0, belowMinimum = 0, otherRefusals = 0, failed = 0,
                notSent = 0;
};

// The last line of `cards add` for a terminal: how many rows were added, were
// refused and why, were not sent, and which codes the file lists twice.
void AddSummary(Session& s, int terminal, const AddTally& t,
                const std::map<std::int32_t, std::vector<int>>& duplicates) {
    const std::size_t refused = t.memoryFull + t.belowMinimum + t.otherRefusals;
    std::string human = "terminal " + std::to_string(terminal) + ": " + std::to_string(t.added) +
                        " added, " + std::to_string(refused) + " refused";
    std::vector<std::string> reasons;
    if (t.memoryFull > 0)
        reasons.push_back(std::to_string(t.memoryFull) + " memory full");
    if (t.belowMinimum > 0)
        reasons.push_back(std::to_string(t.belowMinimum) + " card code below the minimum");
    if (t.otherRefusals > 0)
        reasons.push_back(std::to_string(t.otherRefusals) + " for another reason");
    for (std::size_t i = 0; i < reasons.size(); ++i)
        human += (i == 0 ? " (" : ", ") + reasons[i] + (i + 1 == reasons.size() ? ")" : "");
    if (t.failed > 0)
        human += ", " + std::to_string(t.failed) + " without a valid answer";
    if (t.notSent > 0)
        human += ", " + std::to_string(t.notSent) + " not sent";
    Json twice = Json::array();
    if (!duplicates.empty()) {
        human += "; the file lists " + std::to_string(duplicates.size()) +
                 (duplicates.size() == 1 ? " card" : " cards") + " more than once:";
        for (const auto& [code, lines] : duplicates) {
            human += " CDA " + std::to_string(code) + " on lines";
            for (std::size_t i = 0; i < lines.size(); ++i)
                human += (i == 0                  ? " "
                          : i + 1 == lines.size() ? " and "
                                                  : ", ") +
                         std::to_string(lines[i]);
            human += ";";
            twice.push_back({{"CDA", code}, {"lines", lines}});
        }
        human += " the last row of each holds";
    }
    s.out.Record(human, {{"terminal", terminal},
                         {"summary",
                          {{"added", t.added},
                           {"refused", refused},
                           {"memory_full", t.memoryFull},
                           {"below_minimum", t.belowMinimum},
                           {"other_refusals", t.otherRefusals},
                           {"no_valid_answer", t.failed},
                           {"not_sent", t.notSent},
                           {"duplicates", twice}}}});
}

// Adds the rows to one terminal; false when the rest is not to be sent (a
// signal, a terminal that gives no valid answer).
bool AddTo(Session& s, int terminal, const std::vector<AddRow>& rows, int& status,
           AddTally& tally) {
    const std::string& file = s.options.csvFile;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const AddRow& row = rows[r];
        tally.notSent = rows.size() - r;
        if (StopRequested()) {
            s.Fail(terminal, "stopped before every entry was added", "stopped");
            status = kExitTerminal;
            return false;
        }
        const host::Result<long> held = s.terminals.AddCard(terminal, row.card);
        if (!held && held.code() == host::Errc::cancelled) {
            s.Fail(terminal, "stopped before every entry was added", "stopped");
            status = kExitTerminal;
            return false;
        }
        tally.notSent = rows.size() - r - 1;
        const service::AddOutcome judged = service::JudgeAdd(held);
        const std::string& outcome = judged.words;
        const long result = judged.result; // -6 memory full, -8 below the minimum
        if (held)
            ++tally.added;
        else if (result == -(wire::reasons::kMemoryFull - '0'))
            ++tally.memoryFull;
        else if (result == -(wire::reasons::kBelowMinimum - '0'))
            ++tally.belowMinimum;
        else
            ++(held.code() == host::Errc::refused ? tally.otherRefusals : tally.failed);
        std::string where = "terminal " + std::to_string(terminal);
        if (row.line > 0)
            where += "  " + file + ":" + std::to_string(row.line);
        Json object = {{"terminal", terminal}};
        if (row.line > 0) {
            object["file"] = file;
            object["line"] = row.line;
        }
        object["CDA"] = row.card.CDA;
        object["added"] = held.ok();
        object["result"] = result;
        if (!held) {
            // The row's one object tells its failure.
            object["error"] = service::ErrorObject(service::ErrorCode(held.error()), outcome,
                                                   service::ReplyOf(held.error()));
        }
        s.out.Record(where + "  CDA " + std::to_string(row.card.CDA) + "  " + outcome, object);
        if (!held)
            status = kExitTerminal;
        // A silent terminal would make every row wait its time-out.
        if (!held && service::NoAnswer(held.error())) {
            s.Note(terminal, "no valid answer: the rows after this one were not sent");
            return false;
        }
    }
    return true;
}

int Add(Session& s, const std::vector<AddRow>& rows) {
    InstallStopHandlers();
    const auto duplicates = Duplicates(rows);
    // One row from the command line needs no summary.
    const bool summary = !s.options.csvFile.empty();
    int status = kExitDone;
    for (int terminal : s.options.terminals) {
        AddTally tally;
        const bool goOn = AddTo(s, terminal, rows, status, tally);
        if (summary)
            AddSummary(s, terminal, tally, duplicates);
        if (!goOn)
            return status;
    }
    return status;
}

// `cards clear` deletes the whole range of 32-bit card codes in one command.
constexpr std::int32_t kLowestCode = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHighestCode = std::numeric_limits<std::int32_t>::max();

int Delete(Session& s, std::int32_t first, std::int32_t last) {
    const Invocation& o = s.options;
    int status = kExitDone;
    for (int terminal : o.terminals) {
        const host::Result<long> deleted = s.terminals.DeleteCards(terminal, first, last);
        Json object = {{"terminal", terminal}, {"first", first}, {"last", last}};
        if (!deleted) {
            s.Fail(terminal, "delete", deleted.error());
            status = kExitTerminal;
            continue;
        }
        const long result = deleted.value();
        // One card named and not there is said, as allow remove says it.
        if (o.command == Command::CardsDeleteEntry && result == 0) {
            s.Fail(terminal, service::NotInCardMemory(first), "not_found");
            status = kExitTerminal;
            continue;
        }
        object["deleted"] = result;
        s.out.Record("terminal " + std::to_string(terminal) + "  deleted " +
                         std::to_string(result) + (result == 1 ? " entry" : " entries"),
                     object);
    }
    return status;
}

} // namespace

Task PrepareCards(const Invocation& o) {
    switch (o.command) {
    case Command::CardsList:
        if (!o.csvFile.empty() && o.terminals.size() != 1)
            throw service::UsageError("--csv: give one --terminal for the file of its entries");
        return List;
    case Command::CardsAdd: {
        std::vector<AddRow> rows;
        if (!o.csvFile.empty()) {
            for (const CardRow& row : LoadCards(o.csvFile))
                rows.push_back({row.line, row.card});
        } else {
            if (!o.card[2])
                throw service::UsageError(
                    "cards add: give the entry's --CDA (and its other values), or "
                    "--csv FILE");
            std::array<std::int32_t, 12> values{};
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = o.card[i].value_or(0);
            const Card card = CardFrom(values);
            if (const std::string why = service::CommandProblem(service::AddCommand(card));
                !why.empty())
                throw service::UsageError("cards add: the entry does not fit one command: " + why);
            rows.push_back({0, card});
        }
        return [rows](Session& s) { return Add(s, rows); };
    }
    case Command::CardsDelete:
        return [](Session& s) { return Delete(s, s.options.first, s.options.last); };
    case Command::CardsDeleteEntry:
        return [](Session& s) { return Delete(s, s.options.first, s.options.first); };
    default:
        return [](Session& s) { return Delete(s, kLowestCode, kHighestCode); };
    }
}

} // namespace px3700::cli
