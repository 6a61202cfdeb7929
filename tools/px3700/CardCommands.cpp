// `px3700 cards ...`: the card memory.
//
// The list walks the memory with the component's own steps (EnviarComando
// "O?", then ReadCardMemory and "N?" until the no-card reply), so that every
// entry arrives as a TCard record rather than as a text to take apart, and a
// silent or refusing terminal is told from the end of the memory.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

#include "CardFile.h"
#include "Session.h"
#include "Signals.h"
#include "Values.h"

namespace px3700host {

namespace {

// A terminal that never gives the no-card reply would keep a walk going.
constexpr std::size_t kMaxEntries = 100000;

std::vector<std::string> CardCells(const TCard& card) {
    std::vector<std::string> cells;
    for (std::int32_t v : CardValues(card))
        cells.push_back(std::to_string(v));
    return cells;
}

std::vector<std::string> CardHeaders() {
    return std::vector<std::string>(kCardFields.begin(), kCardFields.end());
}

// An exchange of a fixed command text; false (and a message) when the terminal
// did not take it.
bool Send(Session& s, int terminal, const char* text) {
    char command[TPx3700::BufferSize];
    std::snprintf(command, sizeof command, "%s", text);
    char reply[TPx3700::BufferSize];
    s.px.EnviarComando(command, terminal, reply);
    const Answer a = Judge(reply);
    if (a == Answer::Done)
        return true;
    s.Fail(terminal, std::string(text) + ": " + Describe(a) + ": " + ReplyText(reply));
    return false;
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
bool Walk(Session& s, int terminal, std::vector<TCard>& cards) {
    if (!Send(s, terminal, "O?"))
        return false;
    Progress progress(s.err);
    while (!StopRequested()) {
        if (cards.size() == kMaxEntries) {
            s.Fail(terminal, "the walk stopped after " + std::to_string(kMaxEntries) +
                                 " entries without reaching the end of the memory");
            return false;
        }
        s.conversation.Clear();
        TCard card{};
        const bool read = s.px.ReadCardMemory(terminal, &card);
        const std::string reply = s.conversation.LastReply();
        const Answer a = Judge(reply);
        // The component takes a refusal for an entry, and a silence for the end.
        if (a == Answer::NoAnswer || a == Answer::Refused) {
            s.Fail(terminal, std::string("A?: ") + Describe(a) + ": " + ReplyText(reply));
            return false;
        }
        if (!read)
            return true;
        cards.push_back(card);
        progress.Entry(terminal);
        if (!Send(s, terminal, "N?"))
            return false;
    }
    s.Fail(terminal, "stopped: the list is incomplete");
    return false;
}

int List(Session& s) {
    const Invocation& o = s.options;
    InstallStopHandlers();
    int status = kExitDone;
    std::vector<TCard> forFile;
    for (int terminal : o.terminals) {
        std::vector<TCard> cards;
        const bool whole = Walk(s, terminal, cards);
        std::vector<std::vector<std::string>> rows;
        for (const TCard& c : cards)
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
    TCard card;
};

int Add(Session& s, const std::vector<AddRow>& rows) {
    InstallStopHandlers();
    const std::string& file = s.options.csvFile;
    int status = kExitDone;
    for (int terminal : s.options.terminals) {
        for (const AddRow& row : rows) {
            if (StopRequested()) {
                s.Fail(terminal, "stopped before every entry was added");
                return kExitTerminal;
            }
            s.conversation.Clear();
            TCard card = row.card;
            const int result = s.px.EnterCardMemory(terminal, &card);
            const std::string reply = s.conversation.LastReply();
            const Answer a = Judge(reply);
            std::string outcome;
            bool added = false;
            if (a == Answer::Done) {
                added = true;
                outcome = "added (" + std::to_string(result) + " entries held)";
            } else if (result == -6) {
                outcome = "refused: memory full";
            } else if (result == -8) {
                outcome = "refused: card code below the minimum";
            } else {
                outcome = std::string(Describe(a)) + ": " + ReplyText(reply);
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
            object["added"] = added;
            object["result"] = result;
            if (!added)
                object["reply"] = ReplyText(reply);
            s.out.Record(where + "  CDA " + std::to_string(row.card.CDA) + "  " + outcome, object);
            if (!added)
                status = kExitTerminal;
            // A silent terminal would make every row wait its time-out.
            if (a == Answer::NoAnswer) {
                s.Fail(terminal, "no valid answer: the rows after this one were not sent");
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
        s.conversation.Clear();
        const int result = s.px.DeleteCardMemory(terminal, first, last);
        const std::string reply = s.conversation.LastReply();
        const Answer a = Judge(reply);
        Json object = {{"terminal", terminal}, {"first", first}, {"last", last}};
        if (a != Answer::Done) {
            s.Fail(terminal, std::string("delete: ") + Describe(a) + ": " + ReplyText(reply),
                   Describe(a), ReplyText(reply));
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
            const TCard card = CardFrom(values);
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
