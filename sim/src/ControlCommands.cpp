/*
 * Turns one control request into one line of JSON. AnswerControl checks the text, looks the
 * command up in kCommands and calls its handler, which validates the members first and then
 * touches the Line through OnTerminal, under the mutex. Handlers return only their own members;
 * AnswerControl adds "command" and "ok". Errors travel as exceptions and become an answer with
 * "ok" false, so a bad request does not end the connection.
 */
#include "ControlCommands.h"

#include <functional>
#include <limits>
#include <stdexcept>

#include "JsonDepth.h"
#include "ScenarioJson.h"
#include "px3700/sim/Scenario.h"

namespace px3700::sim {

namespace {

using scenariojson::Json;

// A request the simulator turns down; what() says why in words.
class TurnedDown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Kept as 64-bit values so that a number is compared with the limits before it is narrowed to 32
// bits.
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr int kHighestTerminal = 999; // three digits in the frame's head

// One request as it came, with the command's name for its messages.
struct Request {
    // References into AnswerControl's locals and arguments: a Request is good for the one handler
    // call and must not be kept.
    const Json& body;
    const std::string& command;
    std::mutex& mutex;
    Line& line;

    // A member of the request; `fallback` when it is left out.
    std::int64_t Integer(const char* key, std::int64_t low, std::int64_t high,
                         std::optional<std::int64_t> fallback = std::nullopt) const {
        // Checked first because operator[] on a const JSON object needs the key to exist.
        if (!body.contains(key)) {
            if (!fallback)
                throw TurnedDown(command + ": \"" + key + "\" is needed");
            return *fallback;
        }
        return scenariojson::Integer(body[key], command + ": " + key, low, high);
    }
    int TerminalNumber() const {
        return static_cast<int>(Integer("terminal", 0, kHighestTerminal));
    }

    // Runs f(Terminal&) under the line's lock.
    template <class F> auto OnTerminal(int number, F f) const {
        // Held while f runs and until its result is made. The result is returned by value, so no
        // reference to the terminal leaves the lock through it. f must not call OnTerminal again:
        // the mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex);
        Terminal* t = line.Find(number);
        if (t == nullptr)
            throw TurnedDown("no terminal " + std::to_string(number) + " on the line");
        return f(*t);
    }
};

std::string Named(int number) {
    return "terminal " + std::to_string(number);
}

// The verb comes with the noun: 1 gives "1 card read waits", 3 gives "3 card reads wait".
std::string Count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The reader a request names, "external" when it names none.
struct ReaderAt {
    std::int32_t flags;
    const char* name;
};

ReaderAt ReaderOf(const Request& r) {
    // A missing reader means external, but a value of another type or spelling is refused, not
    // replaced by the default.
    if (!r.body.contains("reader"))
        return {kExternalReader, "external"};
    const Json& v = r.body["reader"];
    if (v == "external")
        return {kExternalReader, "external"};
    if (v == "internal")
        return {kInternalReader, "internal"};
    throw TurnedDown(r.command + ": reader: expected \"external\" or \"internal\", got " +
                     v.dump());
}

// A card read at a reader, waiting for the host's decision.
Json Present(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal", "card", "reader", "type"});
    const int number = r.TerminalNumber();
    CardRead read;
    // The cast loses nothing, as the limits handed to Integer are those of the 32-bit type.
    read.CDA = static_cast<std::int32_t>(r.Integer("card", kMin32, kMax32));
    read.TPA = static_cast<std::int32_t>(r.Integer("type", kMin32, kMax32, 1));
    const ReaderAt reader = ReaderOf(r);
    read.FGA = reader.flags;
    const std::size_t waiting = r.OnTerminal(number, [&](Terminal& t) {
        t.cardReads.push_back(read);
        // Counted under the same lock as the push, so the number includes this read and no later
        // one.
        return t.cardReads.size();
    });
    return {{"message", Named(number) + ": card " + std::to_string(read.CDA) + " at the " +
                            reader.name + " reader; " +
                            Count(waiting, "card read waits", "card reads wait") +
                            " for the host's decision"}};
}

// A transit logged as if a card had gone through, stamped with the
// terminal's clock.
Json MakeTransit(const Request& r) {
    scenariojson::OnlyKeys(
        r.body, r.command,
        {"command", "terminal", "card", "reader", "type", "direction", "result"});
    const int number = r.TerminalNumber();
    const auto card = r.Integer("card", kMin32, kMax32);
    const auto type = r.Integer("type", kMin32, kMax32, 1);
    const ReaderAt reader = ReaderOf(r);
    // Without a "direction", a reader with the external flag gives 1 and another gives 2. A given
    // 1 or 2 wins, even against the reader.
    const auto direction =
        r.Integer("direction", 1, 2, (reader.flags & kExternalReader) != 0 ? 1 : 2);
    const auto result = r.Integer("result", kMin32, kMax32, 0);
    const std::size_t waiting = r.OnTerminal(number, [&](Terminal& t) {
        // The order is that of Transit's members: FGT, TPT, CDT, O, DTT, CTT, ETT. The clock is
        // read under the lock, so date and time belong together.
        t.transits.push_back({std::to_string(reader.flags), std::to_string(type),
                              std::to_string(card), std::to_string(direction), DateStamp(t.clock),
                              TimeStamp(t.clock), std::to_string(result)});
        return t.transits.size();
    });
    return {{"message", Named(number) + ": transit of card " + std::to_string(card) + " logged (" +
                            reader.name + " reader, direction " + std::to_string(direction) +
                            "); " + Count(waiting, "transit waits", "transits wait")}};
}

Json Alarm(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal"});
    const int number = r.TerminalNumber();
    // A flag, not a count: raising it twice before a poll still reports one alarm.
    r.OnTerminal(number, [](Terminal& t) { t.alarm = true; });
    return {{"message", Named(number) + ": alarm raised; the next poll reports it"}};
}

Json Silence(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal"});
    const int number = r.TerminalNumber();
    const std::string replaced = r.OnTerminal(number, [](Terminal& t) {
        // Worded before the assignment, which loses the old fault. Silencing a terminal that is
        // silent already adds no such note.
        std::string before =
            t.fault && t.fault->kind != FaultKind::Silence
                ? std::string(" (in place of its fault ") + Name(t.fault->kind) + ")"
                : "";
        // Revive finds this fault again by its kind, so a default-made Fault has to be of kind
        // Silence.
        t.fault = Fault{};
        return before;
    });
    return {{"message", Named(number) + " silenced" + replaced +
                            ": it neither acts on requests nor answers them"}};
}

Json Revive(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal"});
    const int number = r.TerminalNumber();
    const std::string done = r.OnTerminal(number, [&](Terminal& t) {
        // Only silence is lifted. A terminal with another fault keeps it and is told that nothing
        // changed.
        if (t.fault && t.fault->kind == FaultKind::Silence) {
            t.fault.reset();
            return " answers again";
        }
        // Looked at only when the terminal has no fault of its own. The exception leaves through
        // OnTerminal, which releases the lock on the way.
        if (!t.fault && r.line.fault && r.line.fault->kind == FaultKind::Silence)
            throw TurnedDown(Named(number) +
                             " is silenced by the line's fault (the scenario's top-level "
                             "\"fault\"), which the control channel leaves as it is");
        return " was not silenced; nothing changed";
    });
    return {{"message", Named(number) + done}};
}

// Sets the terminal's fault ("fault" as in a scenario) or clears it (null).
Json SetFault(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal", "fault"});
    const int number = r.TerminalNumber();
    // Absent and null differ: null clears the fault, while a forgotten member must not do so by
    // accident.
    if (!r.body.contains("fault"))
        throw TurnedDown(r.command + ": \"fault\" is needed (an object, or null to clear)");
    std::optional<Fault> fault;
    if (!r.body["fault"].is_null())
        fault = scenariojson::ReadFault(r.body["fault"], r.command + ": fault");
    const bool had = r.OnTerminal(number, [&](Terminal& t) {
        const bool before = t.fault.has_value();
        t.fault = fault;
        return before;
    });
    if (fault)
        return {{"message", Named(number) + ": fault " + Name(fault->kind) + " set"}};
    return {{"message", Named(number) + (had ? ": fault cleared" : " had no fault")}};
}

Json WriteVerdict(const Verdict& v) {
    return {{"admitted", v.admitted},
            {"FGA", v.card.FGA},
            {"TPA", v.card.TPA},
            {"CDA", v.card.CDA},
            {"TPR", v.TPR},
            {"PNR", v.PNR},
            {"message", scenariojson::Utf8(v.message)}};
}

// A terminal's state as a scenario holds it, and the verdicts it took; or,
// with no terminal named, the whole line as a scenario.
Json Show(const Request& r) {
    scenariojson::OnlyKeys(r.body, r.command, {"command", "terminal"});
    if (!r.body.contains("terminal")) {
        // The copy is complete before the lock goes, and the slower writing to JSON works on it
        // without holding up other users of the Line.
        const Line copy = [&] {
            std::lock_guard<std::mutex> lock(r.mutex);
            return r.line;
        }();
        return {{"line", scenariojson::WriteLine(copy)}};
    }
    const int number = r.TerminalNumber();
    // Copied whole, so that state and verdicts come from the same moment.
    const Terminal copy = r.OnTerminal(number, [](Terminal& t) { return t; });
    Json verdicts = Json::array();
    for (const Verdict& v : copy.verdicts)
        verdicts.push_back(WriteVerdict(v));
    return {{"state", scenariojson::WriteTerminal(copy)}, {"verdicts", verdicts}};
}

struct Command {
    const char* name;
    Json (*answer)(const Request&);
};
// A new command needs just a row here; the lookup and the list of names in error messages both
// follow the table.
constexpr Command kCommands[] = {
    {"present", Present}, {"transit", MakeTransit}, {"alarm", Alarm}, {"silence", Silence},
    {"revive", Revive},   {"fault", SetFault},      {"show", Show},
};

std::string CommandNames() {
    std::string names;
    for (const Command& c : kCommands)
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

Json Failed(const std::string& command, const std::string& why) {
    Json reply = Json::object();
    // Empty when the request failed before its command was read. An unknown command is echoed, as
    // it is stored before the lookup.
    if (!command.empty())
        reply["command"] = command;
    reply["ok"] = false;
    reply["error"] = why;
    return reply;
}

} // namespace

std::string AnswerControl(std::string_view request, std::mutex& mutex, Line& line) {
    std::string command;
    Json reply;
    try {
        const std::string text(request);
        // Measured on the raw text, before the parser builds nested values from it.
        if (const auto at = px3700::files::TooDeepAt(text))
            throw TurnedDown("not valid JSON: nested deeper than " +
                             std::to_string(px3700::files::kMaxJsonDepth) + " levels");
        // With exceptions off, bad JSON gives a discarded value, so the client gets the wording
        // below, not the parser's.
        const Json body = Json::parse(text, nullptr, false);
        if (body.is_discarded())
            throw TurnedDown("not valid JSON: a request is one JSON object on one line");
        if (!body.is_object())
            throw TurnedDown("a request is a JSON object, got " + body.dump().substr(0, 40));
        if (!body.contains("command") || !body["command"].is_string())
            throw TurnedDown("a request needs a \"command\" (" + CommandNames() + ")");
        command = body["command"].get<std::string>();
        const Command* found = nullptr;
        for (const Command& c : kCommands)
            if (command == c.name)
                found = &c;
        if (found == nullptr)
            throw TurnedDown("unknown command " + Json(command).dump() + " (" + CommandNames() +
                             ")");
        // "ok" is set before the handler runs. If that throws, Failed builds a fresh object, so
        // nothing of this one is left.
        reply = {{"command", command}, {"ok", true}};
        reply.update(found->answer(Request{body, command, mutex, line}));
    } catch (const std::bad_alloc&) {
        // Running out of memory is passed to the caller, not answered, since building an answer
        // needs memory too.
        throw;
    } catch (const std::exception& e) {
        reply = Failed(command, e.what());
    }
    // Compact output escapes line feeds in strings, so the answer stays one line. Cutting quoted
    // text at 40 bytes can split a UTF-8 character; `replace` substitutes it where the strict mode
    // would throw, here outside the try.
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace px3700::sim
