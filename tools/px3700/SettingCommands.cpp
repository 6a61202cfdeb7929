// `px3700 memory|clock|band|params|periods|prefix|messages|raw`: one method of
// the component each, for every terminal listed.
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "Checks.h"
#include "JsonValues.h"
#include "Session.h"
#include "Values.h"

namespace px3700host {

namespace {

constexpr const char* kMemoryNames[12] = {"FMC", "MAC", "LFN", "NCR", "CMN", "CMX",
                                          "NBN", "NMP", "NFA", "RMS", "MCA", "MCR"};
constexpr std::size_t kMAC = 1, kNCR = 3;

std::array<int, 12> MemoryValues(const RMem& m) {
    return {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX, m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
}
RMem MemoryFrom(const std::array<int, 12>& v) {
    return RMem{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

std::string Label(int terminal) {
    return "terminal " + std::to_string(terminal);
}

// The last reply of the method just run, judged; a message when it was not
// taken.
Answer Taken(Session& s, int terminal, const char* what, std::string* replyOut = nullptr) {
    const std::string reply = s.conversation.LastReply();
    if (replyOut != nullptr)
        *replyOut = reply;
    const Answer a = reply.empty() ? Answer::NoAnswer : Judge(reply);
    if (a != Answer::Done)
        s.Fail(terminal, std::string(what) + ": " + Describe(a) + ": " + ReplyText(reply));
    return a;
}

// Field n (from 1) of a reply, as the component takes fields out.
std::string Field(TPx3700& px, const std::string& reply, int n) {
    char text[TPx3700::BufferSize];
    std::snprintf(text, sizeof text, "%s", reply.c_str());
    char out[TPx3700::BufferSize];
    return px.ObtenerParametro(text, n, out);
}

// Runs body for every terminal; the status is the worst.
template <class F> int EachTerminal(Session& s, F body) {
    int status = kExitDone;
    for (int terminal : s.options.terminals) {
        s.conversation.Clear();
        if (!body(terminal))
            status = kExitTerminal;
    }
    return status;
}

std::vector<std::string> Cells(const std::vector<std::int32_t>& values) {
    std::vector<std::string> cells;
    for (std::int32_t v : values)
        cells.push_back(std::to_string(v));
    return cells;
}

// --- memory --------------------------------------------------------------

int MemoryShow(Session& s) {
    std::vector<std::vector<std::string>> rows;
    const int status = EachTerminal(s, [&](int terminal) {
        RMem mem{};
        s.px.ReadMemoryCFG(terminal, &mem);
        if (Taken(s, terminal, "E?") != Answer::Done)
            return false;
        std::vector<std::string> row = {std::to_string(terminal)};
        for (int v : MemoryValues(mem))
            row.push_back(std::to_string(v));
        rows.push_back(row);
        return true;
    });
    std::vector<std::string> headers = {"terminal"};
    headers.insert(headers.end(), std::begin(kMemoryNames), std::end(kMemoryNames));
    if (!rows.empty())
        s.out.Table(headers, rows);
    return status;
}

const char* Affected(long v) {
    switch (v) {
    case 0:
        return "nothing was wiped";
    case 1:
        return "the transit memory was wiped";
    case 2:
        return "the transit and personal-message memories were wiped";
    case 3:
        return "the transit and personal-message memories and the periods were wiped";
    default:
        return "the card memory was wiped (with the transits, messages and periods)";
    }
}

int MemorySet(Session& s, const std::array<std::optional<std::int32_t>, 12>& changes) {
    return EachTerminal(s, [&](int terminal) {
        // Read first: a value left out keeps what the terminal holds, since a
        // change to some of them wipes the card memory.
        RMem mem{};
        s.px.ReadMemoryCFG(terminal, &mem);
        if (Taken(s, terminal, "E?") != Answer::Done)
            return false;
        std::array<int, 12> values = MemoryValues(mem);
        for (std::size_t i = 0; i < values.size(); ++i)
            if (changes[i])
                values[i] = *changes[i];
        RMem wanted = MemoryFrom(values);
        if ((wanted.FMC & FMC_LONG_CODES) != 0 && (wanted.FMC & FMC_MINI_MEMORY) != 0) {
            s.Fail(terminal, "FMC " + std::to_string(wanted.FMC) +
                                 ": long codes (0x01) and mini memory (0x10) cannot be set "
                                 "together; nothing was sent");
            return false;
        }
        s.conversation.Clear();
        s.px.ConfigureMemory(terminal, &wanted);
        std::string reply;
        if (Taken(s, terminal, "E", &reply) != Answer::Done)
            return false;
        const long affected = std::atol(Field(s.px, reply, 2).c_str());
        Json object = {{"terminal", terminal}, {"written", true}, {"affected", affected}};
        s.out.Record(Label(terminal) + "  memory configuration written; " + Affected(affected),
                     object);
        return true;
    });
}

// --- clock ---------------------------------------------------------------

std::string ClockText(const std::array<std::int32_t, 7>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

int Clock(Session& s, bool withWeekday) {
    const std::array<std::int32_t, 7> v = ClockValues(s.options);
    return EachTerminal(s, [&](int terminal) {
        if (withWeekday) {
            TSD tsd{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
            s.px.SetTime(terminal, &tsd);
        } else {
            RClock clock{v[0], v[1], v[2], v[3], v[4], v[5]};
            s.px.ResetClock(terminal, &clock);
        }
        std::string reply = s.conversation.LastReply();
        const Answer a = reply.empty() ? Answer::NoAnswer : Judge(reply);
        if (a == Answer::Refused) {
            const long why = std::atol(Field(s.px, reply, 2).c_str());
            s.Fail(terminal, "the terminal refused the " + std::string(why == 0 ? "date" : "time") +
                                 " of " + ClockText(v) + ": " + ReplyText(reply));
            return false;
        }
        if (Taken(s, terminal, withWeekday ? "V" : "K") != Answer::Done)
            return false;
        Json object = {{"terminal", terminal}, {"day", v[0]},    {"month", v[1]}, {"year", v[2]},
                       {"hour", v[3]},         {"minute", v[4]}, {"second", v[5]}};
        std::string line =
            Label(terminal) + "  clock " + (withWeekday ? "set to " : "reset to ") + ClockText(v);
        if (withWeekday) {
            object["weekday"] = v[6];
            line += " (weekday " + std::to_string(v[6]) + ")";
        }
        s.out.Record(line, object);
        return true;
    });
}

// --- band characters, operation parameters, periods, prefixes --------------

int BandGet(Session& s) {
    return EachTerminal(s, [&](int terminal) {
        CAB cab{};
        s.px.GetCharsOnBand(terminal, &cab);
        // The component fills the record from any reply but a refusal.
        if (Taken(s, terminal, "F?") != Answer::Done)
            return false;
        const std::vector<std::int32_t> v = {cab.Item1, cab.Item2, cab.Item3, cab.Item4,
                                             cab.Item5, cab.Item6, cab.Item7, cab.Item8};
        std::string line = Label(terminal) + "  band characters";
        for (const std::string& c : Cells(v))
            line += " " + c;
        s.out.Record(line, Json{{"terminal", terminal}, {"band", v}});
        return true;
    });
}

int EightValues(Session& s, bool band) {
    const std::vector<std::int32_t>& v = s.options.values;
    return EachTerminal(s, [&](int terminal) {
        if (band) {
            CAB cab{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
            s.px.SetCharsOnBand(terminal, &cab);
        } else {
            POP pop{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
            s.px.ProgramOperationParameters(terminal, &pop);
        }
        if (Taken(s, terminal, band ? "F" : "J") != Answer::Done)
            return false;
        const char* what = band ? "band characters" : "operation parameters";
        s.out.Record(Label(terminal) + "  " + what + " written",
                     Json{{"terminal", terminal}, {band ? "band" : "parameters", v}});
        return true;
    });
}

int PeriodsSet(Session& s, const std::string& textA, const std::string& textB) {
    const Invocation& o = s.options;
    return EachTerminal(s, [&](int terminal) {
        std::string a = textA, b = textB;
        s.px.ProgrammingPeriods(terminal, o.numA, o.numB, a.data(), b.data(), o.numC);
        if (Taken(s, terminal, "H") != Answer::Done)
            return false;
        s.out.Record(Label(terminal) + "  period " + std::to_string(o.numA) + " programmed",
                     Json{{"terminal", terminal},
                          {"NumA", o.numA},
                          {"NumB", o.numB},
                          {"TextA", Latin1ToUtf8(textA)},
                          {"TextB", Latin1ToUtf8(textB)},
                          {"NumC", o.numC}});
        return true;
    });
}

int PrefixGet(Session& s) {
    const std::int32_t npr = s.options.number;
    return EachTerminal(s, [&](int terminal) {
        const int value = s.px.ReadingPrefixes(terminal, npr);
        if (Taken(s, terminal, "G?") != Answer::Done)
            return false;
        s.out.Record(Label(terminal) + "  prefix " + std::to_string(npr) + "  " +
                         std::to_string(value),
                     Json{{"terminal", terminal}, {"NPR", npr}, {"prefix", value}});
        return true;
    });
}

// --- messages ------------------------------------------------------------

struct PersonalMessage {
    long TPM = 0, CDM = 0, MSU = 0;
};

// The dump "TPM: %d\nCDM: %d\nMSU: %d\n-------\n".
std::optional<PersonalMessage> ParseDump(const std::string& text) {
    PersonalMessage m;
    char dashes[16] = "";
    if (std::sscanf(text.c_str(), "TPM: %ld\nCDM: %ld\nMSU: %ld\n%15s", &m.TPM, &m.CDM, &m.MSU,
                    dashes) != 4 ||
        std::string(dashes) != "-------")
        return std::nullopt;
    return m;
}

int Personal(Session& s) {
    const bool all = s.options.all;
    std::vector<std::vector<std::string>> rows;
    const int status = EachTerminal(s, [&](int terminal) {
        if (all)
            s.px.ReadAllPersonalMessage(terminal);
        else
            s.px.ReadPersonalMessage(terminal);
        // Each dump follows the exchange it was taken from; "B?" comes first.
        std::string lastReply;
        bool started = !all;
        int found = 0;
        for (const std::string& text : s.conversation.Texts()) {
            if (text.rfind("\nEnviado: ", 0) == 0) {
                lastReply.clear(); // stays so when the reply times out
                continue;
            }
            if (text.rfind("Recibido: ", 0) == 0) {
                lastReply = text.substr(10);
                if (!lastReply.empty() && lastReply.back() == '\n')
                    lastReply.pop_back();
                if (!started) {
                    started = true;
                    if (Judge(lastReply) != Answer::Done) {
                        s.Fail(terminal, std::string("B?: ") + Describe(Judge(lastReply)) + ": " +
                                             ReplyText(lastReply));
                        return false;
                    }
                }
                continue;
            }
            const auto m = ParseDump(text);
            if (!m)
                continue;
            const Answer a = Judge(lastReply);
            if (a == Answer::Done)
                break; // none left
            if (a == Answer::NoAnswer || a == Answer::Refused) {
                s.Fail(terminal, std::string("Y?: ") + Describe(a) + ": " + ReplyText(lastReply));
                return false;
            }
            ++found;
            rows.push_back({std::to_string(terminal), std::to_string(m->TPM),
                            std::to_string(m->CDM), std::to_string(m->MSU)});
        }
        if (!started) {
            // "B?" timed out.
            s.Fail(terminal, "B?: no valid answer: " + ReplyText(""));
            return false;
        }
        if (found == 0)
            s.out.Record(Label(terminal) + "  no personal message",
                         Json{{"terminal", terminal}, {"messages", 0}});
        return true;
    });
    if (!rows.empty())
        s.out.Table({"terminal", "TPM", "CDM", "MSU"}, rows);
    return status;
}

int System(Session& s) {
    const std::int32_t id = s.options.number;
    return EachTerminal(s, [&](int terminal) {
        char reply[TPx3700::BufferSize];
        s.px.ReadSystemMessages(terminal, id, reply);
        // A refusal has been replaced by a text of the component's own; the
        // reply itself tells.
        if (Taken(s, terminal, "X?") != Answer::Done)
            return false;
        // The message is all between the head's comma and the checksum's.
        std::string text = s.conversation.LastReply();
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        const std::size_t first = text.find(',');
        const std::size_t last = text.rfind(',');
        const std::string message = first != std::string::npos && last > first
                                        ? text.substr(first + 1, last - first - 1)
                                        : std::string();
        s.out.Record(
            Label(terminal) + "  system message " + std::to_string(id) + "  " + Quoted(message),
            Json{{"terminal", terminal}, {"IDmsg", id}, {"message", Latin1ToUtf8(message)}});
        return true;
    });
}

int Raw(Session& s, const std::string& command) {
    return EachTerminal(s, [&](int terminal) {
        std::string text = command;
        char reply[TPx3700::BufferSize];
        s.px.EnviarComando(text.data(), terminal, reply);
        const std::string shown = ReplyText(reply);
        const Answer a = Judge(reply);
        Json object = {
            {"terminal", terminal}, {"command", Latin1ToUtf8(command)}, {"reply", shown}};
        if (a != Answer::NoAnswer)
            object["code"] = std::string(1, reply[5]);
        s.out.Record(Label(terminal) + "  " + shown, object);
        if (a == Answer::Refused || a == Answer::NoAnswer) {
            s.Fail(terminal, std::string(command) + ": " + Describe(a));
            return false;
        }
        return true;
    });
}

// A text argument for one field, in Latin-1.
std::string FieldText(const std::string& utf8, const char* name) {
    const auto latin1 = Utf8ToLatin1(utf8);
    if (!latin1)
        throw UsageError(std::string(name) + ": not UTF-8 text of Latin-1 characters");
    if (const std::string why = FieldProblem(*latin1); !why.empty())
        throw UsageError(std::string(name) + ": " + why);
    return *latin1;
}

std::array<std::optional<std::int32_t>, 12> MemoryChanges(const Invocation& o) {
    std::array<std::optional<std::int32_t>, 12> changes;
    if (!o.memoryFile.empty()) {
        for (const NamedValue& v : LoadNamedValues(o.memoryFile, "--file")) {
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < 12; ++i)
                if (v.name == kMemoryNames[i])
                    index = i;
            // What `memory show --json` writes besides the values reads back.
            if (v.name == "terminal" || index == kMAC || index == kNCR)
                continue;
            if (!index)
                throw UsageError(At(o.memoryFile, v.line,
                                    "unknown name \"" + v.name +
                                        "\" (names: FMC, LFN, CMN, CMX, NBN, NMP, NFA, RMS, MCA, "
                                        "MCR)"));
            changes[*index] = v.value;
        }
    }
    // Options win over the file.
    for (std::size_t i = 0; i < 12; ++i)
        if (o.memory[i])
            changes[i] = o.memory[i];
    bool any = false;
    for (const auto& c : changes)
        any = any || c.has_value();
    if (!any)
        throw UsageError("memory set: give at least one value (--FMC N, --LFN N, ...) or --file "
                         "FILE");
    return changes;
}

} // namespace

Task PrepareSettings(const Invocation& o) {
    switch (o.command) {
    case Command::MemoryShow:
        return MemoryShow;
    case Command::MemorySet: {
        const auto changes = MemoryChanges(o);
        return [changes](Session& s) { return MemorySet(s, changes); };
    }
    case Command::ClockSet:
    case Command::ClockReset: {
        const bool withWeekday = o.command == Command::ClockSet;
        if (!o.now) {
            static const char* const kNames[6] = {"--day",  "--month",  "--year",
                                                  "--hour", "--minute", "--second"};
            for (std::size_t i = 0; i < 6; ++i)
                if (!o.clock[i])
                    throw UsageError(std::string("clock: give --now, or ") + kNames[i] +
                                     " with the other values of the date and time");
        }
        const std::array<std::int32_t, 7> v = ClockValues(o);
        const std::string command =
            withWeekday ? "V," + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
                              std::to_string(v[2]) + "," + std::to_string(v[3]) + "," +
                              std::to_string(v[4]) + "," + std::to_string(v[5]) + "," +
                              std::to_string(v[6]) + ","
                        : "K," + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
                              std::to_string(v[2]) + "," + std::to_string(v[3]) + "," +
                              std::to_string(v[4]) + "," + std::to_string(v[5]);
        if (const std::string why = CommandProblem(command); !why.empty())
            throw UsageError("clock: " + why);
        return [withWeekday](Session& s) { return Clock(s, withWeekday); };
    }
    case Command::BandGet:
        return BandGet;
    case Command::BandSet:
    case Command::ParamsSet: {
        const bool band = o.command == Command::BandSet;
        std::string command = band ? "F" : "J";
        for (std::int32_t v : o.values)
            command += "," + std::to_string(v);
        if (const std::string why = CommandProblem(command); !why.empty())
            throw UsageError(std::string(band ? "band" : "params") + " set: " + why);
        return [band](Session& s) { return EightValues(s, band); };
    }
    case Command::PeriodsSet: {
        const std::string a = FieldText(o.textA, "TEXTA");
        const std::string b = FieldText(o.textB, "TEXTB");
        const std::string command = "H," + std::to_string(o.numA) + "," + std::to_string(o.numB) +
                                    "," + a + "," + b + "," + std::to_string(o.numC);
        if (const std::string why = CommandProblem(command); !why.empty())
            throw UsageError("periods set: " + why);
        return [a, b](Session& s) { return PeriodsSet(s, a, b); };
    }
    case Command::PrefixGet:
        return PrefixGet;
    case Command::MessagesPersonal:
        return Personal;
    case Command::MessagesSystem:
        return System;
    default: {
        const auto latin1 = Utf8ToLatin1(o.text);
        if (!latin1)
            throw UsageError("raw: TEXT is not UTF-8 text of Latin-1 characters");
        const std::string command = *latin1;
        if (command.empty())
            throw UsageError("raw: TEXT is empty");
        if (const std::string why = CommandProblem(command); !why.empty())
            throw UsageError("raw: " + why);
        return [command](Session& s) { return Raw(s, command); };
    }
    }
}

} // namespace px3700host
