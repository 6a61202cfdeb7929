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
#include <memory>

#include "CardFile.h"
#include "Session.h"
#include "Signals.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/Failure.h"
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

class Progress {
public:
    explicit Progress(std::FILE* err) : err_(err), shown_(::isatty(::fileno(err)) != 0) {}
    ~Progress() {
        if (shown_ && count_ > 0)
            std::fprintf(err_, "\r%40s\r", "");
    }
    void Entry(int terminal) {
        ++count_;
        if (shown_) {
            std::fprintf(err_, "\rterminal %d: reading entry %zu", terminal, count_);
            std::fflush(err_);
        }
    }

private:
    std::FILE* err_;
    bool shown_;
    std::size_t count_ = 0;
};

// Walks one terminal's memory, handing each entry to `entry` as it comes (none
// is kept); false when the walk did not end on the no-card reply. `count` is the
// entries walked.
template <typename OnEntry>
bool Walk(Session& s, int terminal, std::size_t& count, OnEntry&& entry) {
    count = 0;
    if (const host::Status first = s.terminals.FirstCard(terminal); !first) {
        if (first.code() == host::Errc::cancelled)
            s.Fail(terminal, "stopped: the list is incomplete", "stopped");
        else
            s.Fail(terminal, wire::commands::kCardFirst, first.error());
        return false;
    }
    Progress progress(s.err);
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
        progress.Entry(terminal);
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

// The --csv file, written entry by entry beside its place and put there only
// when the walk was whole, so that an incomplete list never passes for the
// memory's.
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
    // Puts the file in its place; false when it could not be written.
    bool Keep() {
        file_.close();
        const bool written = !file_.fail() && std::rename(partial_.c_str(), path_.c_str()) == 0;
        if (!written)
            std::remove(partial_.c_str());
        return written;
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
    if (!o.csvFile.empty() && status == kExitDone && !csv.Keep()) {
        std::fprintf(s.err, "px3700: --csv: cannot write %s\n", o.csvFile.c_str());
        return kExitUsage;
    }
    return status;
}

struct AddRow {
    int line; // 0: from the command line
    Card card;
};

int Add(Session& s, const std::vector<AddRow>& rows) {
    InstallStopHandlers();
    const std::string& file = s.options.csvFile;
    int status = kExitDone;
    for (int terminal : s.options.terminals) {
        for (const AddRow& row : rows) {
            if (StopRequested()) {
                s.Fail(terminal, "stopped before every entry was added", "stopped");
                return kExitTerminal;
            }
            const host::Result<long> held = s.terminals.AddCard(terminal, row.card);
            if (!held && held.code() == host::Errc::cancelled) {
                s.Fail(terminal, "stopped before every entry was added", "stopped");
                return kExitTerminal;
            }
            std::string outcome;
            long result = 0;
            if (held) {
                result = held.value();
                outcome = "added (" + std::to_string(result) + " entries held)";
            } else if (const std::string reason =
                           held.code() == host::Errc::refused
                               ? service::RefusalReason(wire::commands::kCardAddName, held.error())
                               : std::string();
                       !reason.empty()) {
                result = -held.error().reason; // -6 memory full, -8 below the minimum
                outcome = "refused: " + reason;
            } else {
                outcome = std::string(service::Judgement(held.error())) + ": " +
                          service::ErrorText(held.error());
            }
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
                object["error"] = service::ErrorObject(service::ErrorCode(held.error()), outcome);
                if (const std::string reply = service::ReplyOf(held.error()); !reply.empty())
                    object["error"]["reply"] = reply;
            }
            s.out.Record(where + "  CDA " + std::to_string(row.card.CDA) + "  " + outcome, object);
            if (!held)
                status = kExitTerminal;
            // A silent terminal would make every row wait its time-out.
            if (!held && service::NoAnswer(held.error())) {
                s.Note(terminal, "no valid answer: the rows after this one were not sent");
                return kExitTerminal;
            }
        }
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
            s.Fail(terminal,
                   "card " + std::to_string(first) +
                       " is not in the card memory; nothing was deleted",
                   "not_found");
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
            if (const std::string why = service::CommandProblem(AddCommand(card)); !why.empty())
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
