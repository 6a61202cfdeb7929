// `px3700 cards ...`: the card memory.
//
// The list walks the memory one step at a time ("O?", then "A?" and "N?" until
// the no-card reply), so that a silent or refusing terminal is told from the
// end of the memory, and a signal stops the walk between two steps.
#include <unistd.h>

#include <cstdio>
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

namespace px3700host {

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

// Every entry of one terminal's memory; false when the walk did not end on
// the no-card reply.
bool Walk(Session& s, int terminal, std::vector<Card>& cards) {
    if (const host::Status first = host::FirstCard(s.line, terminal); !first) {
        if (first.code() == host::Errc::cancelled)
            s.Fail(terminal, "stopped: the list is incomplete", "stopped");
        else
            s.Fail(terminal, wire::commands::kCardFirst, first.error());
        return false;
    }
    Progress progress(s.err);
    while (!StopRequested()) {
        if (cards.size() == static_cast<std::size_t>(wire::kMaxCardWalk)) {
            s.Fail(terminal,
                   "the walk stopped after " + std::to_string(wire::kMaxCardWalk) +
                       " entries without reaching the end of the memory",
                   "incomplete");
            return false;
        }
        const auto entry = host::ReadCard(s.line, terminal);
        if (!entry) {
            if (entry.code() == host::Errc::cancelled)
                break;
            s.Fail(terminal, wire::commands::kCardRead, entry.error());
            return false;
        }
        if (!entry.value())
            return true;
        cards.push_back(*entry.value());
        progress.Entry(terminal);
        if (const host::Status next = host::NextCard(s.line, terminal); !next) {
            if (next.code() == host::Errc::cancelled)
                break;
            s.Fail(terminal, wire::commands::kCardNext, next.error());
            return false;
        }
    }
    s.Fail(terminal, "stopped: the list is incomplete", "stopped");
    return false;
}

int List(Session& s) {
    const Invocation& o = s.options;
    InstallStopHandlers();
    int status = kExitDone;
    std::vector<Card> forFile;
    for (int terminal : o.terminals) {
        std::vector<Card> cards;
        const bool whole = Walk(s, terminal, cards);
        std::vector<std::vector<std::string>> rows;
        for (const Card& c : cards)
            rows.push_back(CardCells(c));
        s.out.Note("terminal " + std::to_string(terminal) + ": " + std::to_string(cards.size()) +
                   (cards.size() == 1 ? " entry" : " entries") + (whole ? "" : " (incomplete)"));
        if (!cards.empty())
            s.out.Table(CardHeaders(), rows, Json{{"terminal", terminal}});
        if (!whole) {
            status = kExitTerminal;
            break;
        }
        forFile = cards;
    }
    if (!o.csvFile.empty() && status == kExitDone) {
        std::ofstream csv(o.csvFile, std::ios::binary | std::ios::trunc);
        csv << CardsCsv(forFile);
        csv.close();
        if (!csv) {
            std::fprintf(s.err, "px3700: --csv: cannot write %s\n", o.csvFile.c_str());
            return kExitUsage;
        }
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
            const host::Result<long> held = host::AddCard(s.line, terminal, row.card);
            if (!held && held.code() == host::Errc::cancelled) {
                s.Fail(terminal, "stopped before every entry was added", "stopped");
                return kExitTerminal;
            }
            std::string outcome;
            long result = 0;
            if (held) {
                result = held.value();
                outcome = "added (" + std::to_string(result) + " entries held)";
            } else if (held.code() == host::Errc::refused &&
                       held.error().reason == wire::reasons::kMemoryFull - '0') {
                result = -6;
                outcome = "refused: memory full";
            } else if (held.code() == host::Errc::refused &&
                       held.error().reason == wire::reasons::kBelowMinimum - '0') {
                result = -8;
                outcome = "refused: card code below the minimum";
            } else {
                outcome = std::string(Judgement(held.error())) + ": " + ErrorText(held.error());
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
                object["reply"] = ErrorText(held.error());
                object["error"] = Judgement(held.error());
                object["message"] = outcome;
            }
            s.out.Record(where + "  CDA " + std::to_string(row.card.CDA) + "  " + outcome, object);
            if (!held)
                status = kExitTerminal;
            // A silent terminal would make every row wait its time-out.
            if (!held && NoAnswer(held.error())) {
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
        const host::Result<long> deleted = host::DeleteCards(s.line, terminal, first, last);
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
                   "not found");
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
            throw UsageError("--csv: give one --terminal for the file of its entries");
        return List;
    case Command::CardsAdd: {
        std::vector<AddRow> rows;
        if (!o.csvFile.empty()) {
            for (const CardRow& row : LoadCards(o.csvFile))
                rows.push_back({row.line, row.card});
        } else {
            if (!o.card[2])
                throw UsageError("cards add: give the entry's --CDA (and its other values), or "
                                 "--csv FILE");
            std::array<std::int32_t, 12> values{};
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = o.card[i].value_or(0);
            const Card card = CardFrom(values);
            if (const std::string why = CommandProblem(AddCommand(card)); !why.empty())
                throw UsageError("cards add: the entry does not fit one command: " + why);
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

} // namespace px3700host
