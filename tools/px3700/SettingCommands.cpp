// `px3700 memory|clock|band|params|periods|prefix|messages|raw`: one operation
// of the terminal each, for every terminal listed.
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "Checks.h"
#include "JsonValues.h"
#include "RecordNames.h"
#include "Session.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/Failure.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace px3700::cli {

namespace {

namespace host = px3700::host;
namespace wire = px3700::wire;
namespace commands = px3700::wire::commands;

// Both the text lines and the table-free records start with this label, so a person can tell the
// terminals apart when a command runs over several.
std::string Label(int terminal) {
    return "terminal " + std::to_string(terminal);
}

// Whether a call went through; a message naming the command when it did not.
template <class T>
bool Taken(Session& s, int terminal, const char* what, const host::Result<T>& r) {
    if (r.ok())
        return true;
    // The judgement and the reply bytes come from the error itself, so the caller passes only the
    // command's name.
    s.Fail(terminal, what, r.error());
    return false;
}

// The same, a refusal told in words (RefusalText: "prefix 9: refused by the
// terminal: it holds no prefix 9"); the reply itself stays in the JSON object,
// for a machine. `subject` names what was refused, `argument` stands in the
// reason's words.
template <class T>
bool Taken(Session& s, int terminal, const char* command, const host::Result<T>& r,
           const std::string& subject, const std::string& argument = "") {
    // The caller may read r.value() only after true. On false the failure is already reported, so
    // callers just return or go on to the next terminal.
    if (r.ok())
        return true;
    const std::string refusal = service::RefusalText(subject, command, r.error(), argument);
    // Empty words mean the error has no refusal text, so the overload above reports it by its
    // judgement. The call has four arguments, and since `subject` has no default it cannot come
    // back to this overload.
    if (refusal.empty())
        return Taken(s, terminal, command, r);
    // The words replace the usual judgement on stderr, while the code and the reply are still
    // taken from the error for the JSON object.
    s.Fail(terminal, refusal, service::ErrorCode(r.error()),
           service::ReplyText(std::string_view(r.error().bytes, r.error().length)));
    return false;
}

// Runs body for every terminal; the status is the worst.
template <class F> int EachTerminal(Session& s, F body) {
    // A failure does not stop the loop. With terminals 1, 2 and 3 where 2 fails, 3 is still served
    // and the status is kExitTerminal, which a later success does not set back.
    int status = kExitDone;
    for (int terminal : s.options.terminals) {
        if (!body(terminal))
            status = kExitTerminal;
    }
    return status;
}

// Keeps the order of the values, which the caller relies on to print them by position.
std::vector<std::string> Cells(const std::vector<std::int32_t>& values) {
    std::vector<std::string> cells;
    for (std::int32_t v : values)
        cells.push_back(std::to_string(v));
    return cells;
}

// --- memory --------------------------------------------------------------

int MemoryShow(Session& s) {
    std::vector<std::string> headers = {"terminal"};
    // The columns are matched by position: kMemoryFields must name the values in the order
    // MemoryValues gives them, after the terminal's own column.
    headers.insert(headers.end(), kMemoryFields.begin(), kMemoryFields.end());
    RowsInOrder rows(s.out, headers);
    // A terminal that cannot be read adds no row and turns the status to kExitTerminal; the rows
    // of the others are still printed.
    const int status = EachTerminal(s, [&](int terminal) {
        const auto mem = s.terminals.ReadMemoryConfig(terminal);
        if (!Taken(s, terminal, commands::kMemoryRead, mem))
            return false;
        std::vector<std::string> row = {std::to_string(terminal)};
        for (int v : service::MemoryValues(mem.value()))
            row.push_back(std::to_string(v));
        rows.Add(row);
        return true;
    });
    // Closes the table after the last terminal, also when some or all of them failed.
    rows.End();
    return status;
}

// Works in three passes: read and plan every terminal, stop if a wipe lacks --yes, then write. A
// terminal whose read failed gets no plan, so the later passes never touch it, and its failure
// stays in the status.
int MemorySet(Session& s, const std::vector<MemoryChanges>& each) {
    // Every terminal is read first: a value left out keeps what the terminal
    // holds (a change to some of them wipes the card memory), a write that
    // changes nothing is not sent, and without --yes nothing is written while
    // one terminal's write would wipe memory.
    struct Plan : service::MemoryPlan {
        // Kept in the plan because positions in `plans` and `each` differ once a read has failed:
        // if the first of three fails, plans[0] belongs to the second.
        int terminal;
    };
    // Each terminal with its own values (a --file of several terminals).
    std::vector<Plan> plans;
    int status = kExitDone;
    for (const MemoryChanges& c : each) {
        const int terminal = c.terminal;
        const auto mem = s.terminals.ReadMemoryConfig(terminal);
        if (!Taken(s, terminal, commands::kMemoryRead, mem)) {
            status = kExitTerminal;
            continue;
        }
        // The braces fill the base class first and then `terminal`, so a field added to Plan has
        // to follow in the same order here.
        plans.push_back(
            {service::PlanMemoryWrite(service::MemoryValues(mem.value()), c.values), terminal});
    }
    // All plans are checked before the first write, and the throw leaves the function. If terminal
    // 1 is harmless and terminal 2 would be wiped, terminal 1 is not written either.
    if (!s.options.yes)
        for (const Plan& plan : plans)
            if (plan.NeedsConfirmation())
                throw service::UsageError(
                    "memory set: terminal " + std::to_string(plan.terminal) +
                    ": a change of these values wipes " + service::WipeText(plan.wipe) +
                    " on the terminal; give --yes to go on (--dry-run shows the "
                    "frames); nothing was written");
    // Terminals are written one after the other. A failure is noted in the status and the loop
    // goes on; what was written to earlier terminals stays written.
    for (const Plan& plan : plans) {
        const int terminal = plan.terminal;
        // Nothing to change counts as success: the status is left alone and the JSON object says
        // so with "written" false and "affected" 0.
        if (plan.Unchanged()) {
            Json object = {{"terminal", terminal}, {"written", false}, {"affected", 0}};
            s.out.Record(Label(terminal) +
                             "  memory configuration unchanged: it holds these values; "
                             "nothing was sent",
                         object);
            continue;
        }
        const wire::MemoryConfig wanted = service::MemoryFrom(plan.wanted);
        // A plan that wipes gets this far only with --yes, as the check above has thrown
        // otherwise. The note goes out before the write, so the person is told even if the write
        // then fails.
        if (plan.NeedsConfirmation())
            s.Note(terminal, "writing the configuration wipes " + service::WipeText(plan.wipe));
        // The flags are checked here and not before the port is opened, because the wanted values
        // may include ones just read from this terminal. A problem skips this terminal only.
        if (const std::string why = service::MemoryFlagsProblem(wanted.FMC); !why.empty()) {
            s.Fail(terminal, why + "; nothing was sent", "not_sent");
            status = kExitTerminal;
            continue;
        }
        const auto written = s.terminals.WriteMemoryConfig(terminal, wanted);
        if (!Taken(s, terminal, commands::kMemoryWriteName, written, service::kMemorySubject)) {
            status = kExitTerminal;
            continue;
        }
        // The count the terminal's write returned goes unchanged into the JSON object, and as
        // words into the text line.
        const long affected = written.value();
        Json object = {{"terminal", terminal}, {"written", true}, {"affected", affected}};
        s.out.Record(Label(terminal) + "  memory configuration written; " +
                         service::WipedByWrite(affected),
                     object);
    }
    return status;
}

// --- clock ---------------------------------------------------------------

int Clock(Session& s, bool withWeekday) {
    // Taken once before the loop, so every terminal is given the same values. The order is day,
    // month, year, hour, minute, second, weekday.
    const std::array<std::int32_t, 7> v = ClockValues(s.options);
    return EachTerminal(s, [&](int terminal) {
        // The two operations differ in the weekday: SetTime gets all seven values, ResetClock the
        // first six, and v[6] is then left unused.
        const host::Status set =
            withWeekday ? s.terminals.SetTime(terminal, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]})
                        : s.terminals.ResetClock(terminal, {v[0], v[1], v[2], v[3], v[4], v[5]});
        // The refusal's field 2 tells which half is wrong: 0 the date.
        if (!Taken(s, terminal, withWeekday ? commands::kTimeName : commands::kClockName, set,
                   service::ClockSubject(withWeekday, v)))
            return false;
        Json object = {{"terminal", terminal}, {"day", v[0]},    {"month", v[1]}, {"year", v[2]},
                       {"hour", v[3]},         {"minute", v[4]}, {"second", v[5]}};
        std::string line = Label(terminal) + "  clock " + (withWeekday ? "set to " : "reset to ") +
                           service::ClockText(v);
        if (withWeekday) {
            // Added only when it was sent, so a reset's object has no "weekday".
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
        const auto band = s.terminals.GetBand(terminal);
        if (!Taken(s, terminal, commands::kBandRead, band, service::kBandSubject))
            return false;
        const wire::Band& b = band.value();
        // The order of this list is the order of the printed characters and of the JSON array, and
        // it matches the order in which EightValues passes v[0] to v[7] on a write.
        const std::vector<std::int32_t> v = {b.Item1, b.Item2, b.Item3, b.Item4,
                                             b.Item5, b.Item6, b.Item7, b.Item8};
        std::string line = Label(terminal) + "  band characters";
        for (const std::string& c : Cells(v))
            line += " " + c;
        s.out.Record(line, Json{{"terminal", terminal}, {"band", v}});
        return true;
    });
}

// Serves both `band set` and `params set`, which send eight numbers each; `band` picks the
// operation, its name in messages and the JSON key. The values are indexed from 0 to 7 without a
// look at the size, so the options must hold eight.
int EightValues(Session& s, bool band) {
    const std::vector<std::int32_t>& v = s.options.values;
    return EachTerminal(s, [&](int terminal) {
        const host::Status set =
            band ? s.terminals.SetBand(terminal, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]})
                 : s.terminals.SetParameters(terminal,
                                             {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
        const char* what = band ? service::kBandSubject : service::kParametersSubject;
        if (!Taken(s, terminal, band ? commands::kBandWriteName : commands::kParametersName, set,
                   what))
            return false;
        s.out.Record(Label(terminal) + "  " + what + " written",
                     Json{{"terminal", terminal}, {band ? "band" : "parameters", v}});
        return true;
    });
}

// The texts arrive already converted to Latin-1 by FieldText, while the numbers are read from the
// options. PrepareSettings has tried the same five values in a command before this runs.
int PeriodsSet(Session& s, const std::string& textA, const std::string& textB) {
    const Invocation& o = s.options;
    return EachTerminal(s, [&](int terminal) {
        const host::Status set =
            s.terminals.ProgramPeriods(terminal, o.numA, o.numB, textA, textB, o.numC);
        if (!Taken(s, terminal, commands::kPeriodsName, set, service::PeriodSubject(o.numA)))
            return false;
        // The texts are turned back to UTF-8 here, since JSON is UTF-8 and a Latin-1 byte above
        // 127 would break it.
        s.out.Record(Label(terminal) + "  period " + std::to_string(o.numA) + " programmed",
                     Json{{"terminal", terminal},
                          {"NumA", o.numA},
                          {"NumB", o.numB},
                          {"TextA", service::Latin1ToUtf8(textA)},
                          {"TextB", service::Latin1ToUtf8(textB)},
                          {"NumC", o.numC}});
        return true;
    });
}

int PrefixGet(Session& s) {
    // The number is used three times: in the request, as the subject of a refusal and as the
    // argument in the refusal's reason.
    const std::int32_t npr = s.options.number;
    return EachTerminal(s, [&](int terminal) {
        const auto value = s.terminals.ReadPrefix(terminal, npr);
        if (!Taken(s, terminal, commands::kPrefixReadName, value, service::PrefixSubject(npr),
                   std::to_string(npr)))
            return false;
        s.out.Record(Label(terminal) + "  prefix " + std::to_string(npr) + "  " +
                         std::to_string(value.value()),
                     Json{{"terminal", terminal}, {"NPR", npr}, {"prefix", value.value()}});
        return true;
    });
}

// --- messages ------------------------------------------------------------

int Personal(Session& s) {
    // Without --all one message is read and nothing else is sent. With it the reading is started
    // first, then ReadMessage and NextMessage alternate until none is left.
    const bool all = s.options.all;
    RowsInOrder rows(s.out, {"terminal", kPersonalMessageFields[0], kPersonalMessageFields[1],
                             kPersonalMessageFields[2]});
    const int status = EachTerminal(s, [&](int terminal) {
        int found = 0;
        if (all) {
            // The terminal refuses to start the reading when it holds no message.
            const auto started = s.terminals.StartMessages(terminal);
            // Only a refusal means an empty terminal, which is a success with 0 messages. Any
            // other error, such as silence, falls to the check below and fails the terminal.
            if (!started && started.code() == host::Errc::refused) {
                s.out.Record(Label(terminal) + "  no personal message",
                             Json{{"terminal", terminal}, {"messages", 0}});
                return true;
            }
            if (!Taken(s, terminal, commands::kMessagesStart, started))
                return false;
        }
        while (true) {
            // Bounds the loop for a terminal that keeps reporting messages. The rows added so far
            // stay in the table, but the terminal counts as failed.
            if (found == wire::kMaxMessages) {
                s.Fail(terminal,
                       "the messages stopped after " + std::to_string(found) +
                           " without reaching the last",
                       "incomplete");
                return false;
            }
            const auto message = s.terminals.ReadMessage(terminal);
            if (!Taken(s, terminal, commands::kMessageRead, message))
                return false;
            // There are two levels here: the Result says whether the exchange worked, the optional
            // inside it whether there was a message.
            if (!message.value())
                break; // none left
            const wire::PersonalMessage& m = *message.value();
            ++found;
            rows.Add({std::to_string(terminal), std::to_string(m.TPM), std::to_string(m.CDM),
                      std::to_string(m.MSU)});
            if (!all)
                break;
            // Whatever "D?" gets, the next "Y?" tells whether a message follows.
            const auto next = s.terminals.NextMessage(terminal);
            // A cancelled step ends this terminal at once, without a message. Other errors are
            // passed over, because the read in the next round settles whether to go on.
            if (!next && next.code() == host::Errc::cancelled)
                return false;
        }
        if (found == 0)
            s.out.Record(Label(terminal) + "  no personal message",
                         Json{{"terminal", terminal}, {"messages", 0}});
        return true;
    });
    rows.End();
    return status;
}

int System(Session& s) {
    const std::int32_t id = s.options.number;
    return EachTerminal(s, [&](int terminal) {
        auto reply = s.terminals.ReadSystemMessage(terminal, id);
        // A reply with another code is still a successful exchange for ReadSystemMessage, so it is
        // turned into an error here. Taken can then report a refusal in words, and any other code
        // as unexpected.
        if (reply && reply->code() != wire::codes::kAccepted)
            reply =
                host::Error(reply->code() == wire::codes::kRefused ? host::Errc::refused
                                                                   : host::Errc::unexpected_code,
                            0, reply->view());
        if (!Taken(s, terminal, commands::kSystemMessageName, reply,
                   service::SystemMessageSubject(id), std::to_string(id)))
            return false;
        // Reached only with an accepted reply, so the text is never cut out of a refusal.
        const std::string message = service::SystemMessageText(reply->view());
        s.out.Record(Label(terminal) + "  system message " + std::to_string(id) + "  " +
                         Quoted(message),
                     Json{{"terminal", terminal},
                          {"IDmsg", id},
                          {"message", service::Latin1ToUtf8(message)}});
        return true;
    });
}

// Does not use Taken, which would print an error object of its own: here the exchange and its
// failure share one JSON object, and the person's note goes to stderr separately.
int Raw(Session& s, const std::string& command) {
    return EachTerminal(s, [&](int terminal) {
        const auto reply = s.terminals.Exchange(terminal, command);
        const std::string shown =
            reply ? service::ReplyText(reply->view()) : service::ErrorText(reply.error());
        // "reply" is what came back; a silence's description is its error's.
        Json object = {{"terminal", terminal}, {"text", service::Latin1ToUtf8(command)}};
        // "reply" and "code" exist only if something came back, so a script can tell silence from
        // a refusal by their absence.
        if (reply) {
            object["reply"] = shown;
            object["code"] = std::string(1, reply->code());
        }
        // One object for the exchange: a failed one says so in it.
        std::string failure;
        // Of the replies only a refusal fails the command. Any other code is shown as it came and
        // counts as success, as the meaning of a free text's reply is not known here.
        if (!reply || reply->code() == wire::codes::kRefused) {
            // A refusal arrives as a good Result, so an error is built from it; both kinds of
            // failure then get their code and judgement the same way.
            const host::Error error =
                reply ? host::Error(host::Errc::refused, 0, reply->view()) : reply.error();
            failure = service::Judgement(error);
            // The description is added only when there was no reply, since a refusal's bytes
            // already stand in "reply".
            object["error"] = service::ErrorObject(
                service::ErrorCode(error), command + ": " + failure + (reply ? "" : ": " + shown));
        }
        s.out.Record(Label(terminal) + "  " + shown, object);
        if (failure.empty())
            return true;
        s.Note(terminal, command + ": " + failure);
        return false;
    });
}

// A text argument for one field, in Latin-1.
std::string FieldText(const std::string& utf8, const char* name) {
    // `name` is the argument as the user knows it, such as TEXTA, so that the message tells which
    // of two texts is wrong.
    if (const std::string why = service::FieldTextProblem(utf8); !why.empty())
        throw service::UsageError(std::string(name) + ": " + why);
    // Dereferenced without a test: this relies on FieldTextProblem having found a problem in every
    // text that Utf8ToLatin1 cannot convert.
    return *service::Utf8ToLatin1(utf8);
}

} // namespace

// Commands with no input to check return their function as it is. The others are checked first and
// return a lambda that captures by value, because it runs after this function's locals are gone.
Task PrepareSettings(const Invocation& o) {
    switch (o.command) {
    case Command::MemoryShow:
        return MemoryShow;
    case Command::MemorySet: {
        // Worked out here and copied into the task, so that bad changes are reported before any
        // terminal is read.
        const auto changes = MemoryChangesOf(o);
        return [changes](Session& s) { return MemorySet(s, changes); };
    }
    case Command::ClockSet:
    case Command::ClockReset: {
        const bool withWeekday = o.command == Command::ClockSet;
        // Without --now all six values must be given. The weekday is not among those asked for
        // here, even for `clock set`.
        if (!o.now) {
            // The order must follow o.clock: if only clock[3] is missing, the message names
            // --hour.
            static const char* const kNames[6] = {"--day",  "--month",  "--year",
                                                  "--hour", "--minute", "--second"};
            for (std::size_t i = 0; i < 6; ++i)
                if (!o.clock[i])
                    throw service::UsageError(std::string("clock: give --now, or ") + kNames[i] +
                                              " with the other values of the date and time");
        }
        // These values serve the check only; the task calls ClockValues again when it runs.
        const std::array<std::int32_t, 7> v = ClockValues(o);
        // The command is formatted as a trial, with the format the task's operation stands for.
        // The text is dropped afterwards and only its problem, if there is one, is used.
        const service::CommandText command = service::Formatted([&](auto& area) {
            return withWeekday
                       ? commands::FormatTime(area, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]})
                       : commands::FormatClock(area, {v[0], v[1], v[2], v[3], v[4], v[5]});
        });
        if (const std::string why = service::CommandProblem(command); !why.empty())
            throw service::UsageError("clock: " + why);
        return [withWeekday](Session& s) { return Clock(s, withWeekday); };
    }
    case Command::BandGet:
        return BandGet;
    case Command::BandSet:
    case Command::ParamsSet: {
        const bool band = o.command == Command::BandSet;
        const std::vector<std::int32_t>& v = o.values;
        // The trial uses the same eight values in the same order as EightValues, so a value that
        // does not fit is found before the first terminal is written.
        const service::CommandText command = service::Formatted([&](auto& area) {
            return band ? commands::FormatBandWrite(
                              area, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]})
                        : commands::FormatParameters(
                              area, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
        });
        if (const std::string why = service::CommandProblem(command); !why.empty())
            throw service::UsageError(std::string(band ? "band" : "params") + " set: " + why);
        return [band](Session& s) { return EightValues(s, band); };
    }
    case Command::PeriodsSet: {
        // Both texts are converted before the trial, so the command is checked with the Latin-1
        // bytes that are later sent and not with the longer UTF-8 ones.
        const std::string a = FieldText(o.textA, "TEXTA");
        const std::string b = FieldText(o.textB, "TEXTB");
        const service::CommandText command = service::Formatted([&](auto& area) {
            return commands::FormatPeriods(area, o.numA, o.numB, a, b, o.numC);
        });
        if (const std::string why = service::CommandProblem(command); !why.empty())
            throw service::UsageError("periods set: " + why);
        return [a, b](Session& s) { return PeriodsSet(s, a, b); };
    }
    case Command::PrefixGet:
        return PrefixGet;
    case Command::MessagesPersonal:
        return Personal;
    case Command::MessagesSystem:
        return System;
    // Stands for `raw`, but takes every command without a case above. A new settings command needs
    // its own case, or its o.text would be treated as a raw command.
    default: {
        const auto latin1 = service::Utf8ToLatin1(o.text);
        if (!latin1)
            throw service::UsageError("raw: TEXT is not UTF-8 text of Latin-1 characters");
        const std::string command = *latin1;
        // Tested apart from CommandProblem, so that an empty text gets a message of its own.
        if (command.empty())
            throw service::UsageError("raw: TEXT is empty");
        if (const std::string why = service::CommandProblem(command); !why.empty())
            throw service::UsageError("raw: " + why);
        return [command](Session& s) { return Raw(s, command); };
    }
    }
}

} // namespace px3700::cli
