// The card, memory-configuration, settings and message routes of a terminal.
#include "TerminalRoutes.h"

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "Http.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/ErrorJson.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LocalClock.h"
#include "px3700/service/MachineJson.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/RecordNames.h"
#include "px3700/wire/Reply.h"

namespace px3700::api {

namespace {

using nlohmann::ordered_json;
using service::LineOperation;
using service::OperationError;
namespace rules = px3700::service;

// The kinds of failure of these operations, beside LineOperation's own.
constexpr const char* kRefused = "refused";
constexpr const char* kNoAnswer = "no_answer";
constexpr const char* kBadValues = "bad_values";
constexpr const char* kConfirmation = "confirmation_required";
constexpr const char* kNotInMemory = "not_in_card_memory";

int TerminalOf(const httplib::Request& req) {
    return std::stoi(req.matches[2]);
}

// Fails the operation with what came of `failed` in the program's words
// ("F: no valid answer: no reply within the time-out"), with the terminal's
// reply; a refusal of what `subject` names is told in the words the program
// uses for it (RefusalText, `argument` in them). The error itself goes into
// the result's "failed" (ErrorJson), so that a client tells it as the
// program tells it on a line of its own.
void Failed(ordered_json& result, OperationError& error, const std::string& what,
            const host::Error& failed, const std::string& subject = {},
            const std::string& argument = {}) {
    result["failed"] = rules::ErrorJson(what, failed);
    const std::string reply = rules::ReplyOf(failed);
    switch (failed.code) {
    case host::Errc::refused: {
        const std::string words =
            subject.empty() ? "" : rules::RefusalText(subject, what, failed, argument);
        error = {kRefused, words.empty() ? rules::FailureText(what, failed) : words, reply};
        return;
    }
    case host::Errc::too_long:
    case host::Errc::line_break:
        error = {kBadValues, rules::FailureText(what, failed), reply};
        return;
    case host::Errc::not_open:
    case host::Errc::line_lost:
    case host::Errc::cancelled:
        error = {LineOperation::kUnavailable, rules::FailureText(what, failed), reply};
        return;
    default:
        error = {kNoAnswer, rules::FailureText(what, failed), reply};
        return;
    }
}

// --- The values of a request ------------------------------------------------

void OnlyKeys(const ordered_json& j, const std::set<std::string>& keys, const char* what) {
    for (const auto& item : j.items())
        if (!keys.count(item.key()))
            throw Refusal{400, kBadValues, std::string(what) + ": " + item.key() + ": unknown key"};
}

std::int32_t Int32(const ordered_json& v, const std::string& name) {
    if (!v.is_number_integer())
        throw Refusal{400, kBadValues, name + ": expected a whole number"};
    const auto n = v.get<long long>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
        throw Refusal{400, kBadValues,
                      name + ": " + std::to_string(n) +
                          " does not fit from -2147483648 to 2147483647"};
    return static_cast<std::int32_t>(n);
}

std::int32_t Int32Member(const ordered_json& j, const char* key) {
    if (!j.contains(key))
        throw Refusal{400, kBadValues, std::string(key) + ": missing"};
    return Int32(j[key], key);
}

// Eight values, as the band characters and the operation parameters are sent.
std::array<std::int32_t, 8> EightMember(const ordered_json& body, const char* key) {
    OnlyKeys(body, {key}, "the body");
    if (!body.contains(key) || !body[key].is_array() || body[key].size() != 8)
        throw Refusal{400, kBadValues, std::string(key) + ": expected a list of eight numbers"};
    std::array<std::int32_t, 8> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = Int32(body[key][i], std::string(key) + "[" + std::to_string(i) + "]");
    return v;
}

bool FlagParam(const httplib::Request& req, const char* name) {
    if (!req.has_param(name))
        return false;
    const std::string v = req.get_param_value(name);
    if (v != "true" && v != "false")
        throw Refusal{400, "bad_flag", std::string(name) + ": expected true or false"};
    return v == "true";
}

std::int32_t Int32Param(const httplib::Request& req, const char* name) {
    const auto v = rules::ParseInt32(req.get_param_value(name));
    if (!v)
        throw Refusal{400, kBadValues,
                      std::string(name) + ": \"" + req.get_param_value(name) +
                          "\" is not a whole number of 32 bits"};
    return *v;
}

// A card-memory entry from {"FLG": 9, "CDA": 4711, ...}: CDA is needed, a value
// left out is 0.
wire::Card EntryFrom(const ordered_json& j, std::size_t index) {
    const std::string where = "cards[" + std::to_string(index) + "]";
    if (!j.is_object())
        throw Refusal{400, kBadValues, where + ": expected an object of the entry's values"};
    const std::set<std::string> keys(wire::kCardFields.begin(), wire::kCardFields.end());
    OnlyKeys(j, keys, where.c_str());
    if (!j.contains("CDA"))
        throw Refusal{400, kBadValues, where + ": CDA: missing"};
    std::array<std::int32_t, 12> v{};
    for (std::size_t i = 0; i < v.size(); ++i)
        if (j.contains(wire::kCardFields[i]))
            v[i] = Int32(j[wire::kCardFields[i]], where + "." + wire::kCardFields[i]);
    const wire::Card card{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
    if (const std::string why = rules::CommandProblem(rules::AddCommand(card)); !why.empty())
        throw Refusal{400, kBadValues, where + ": the entry does not fit one command: " + why};
    return card;
}

// --- Card memory ------------------------------------------------------------

// Adds the entries one a step, so that the line's other terminals keep their
// turns; as the program does, a terminal that gives no valid answer ends the
// add (the entries after it are not sent).
LineOperation::CodedStep AddCards(int t, std::vector<wire::Card> cards) {
    struct Adding {
        std::size_t next = 0, added = 0;
        ordered_json results = ordered_json::array();
        std::string firstFailure;
        bool anyNoAnswer = false;
    };
    auto adding = std::make_shared<Adding>();
    return [t, cards, adding](host::Line& line, ordered_json& result, OperationError& error) {
        Adding& a = *adding;
        const wire::Card& card = cards[a.next++];
        const auto held = host::AddCard(line, t, card);
        const rules::AddOutcome judged = rules::JudgeAdd(held);
        ordered_json entry = {
            {"CDA", card.CDA}, {"added", judged.added}, {"result", judged.result}};
        if (!judged.added) {
            // As the program's cards add tells a row it could not add.
            entry["error"] = rules::ErrorObject(rules::ErrorCode(held.error()), judged.words,
                                                rules::ReplyOf(held.error()));
            entry["failed"] = rules::ErrorJson(wire::commands::kCardAddName, held.error());
            if (a.firstFailure.empty())
                a.firstFailure = "CDA " + std::to_string(card.CDA) + ": " + judged.words;
        }
        a.added += judged.added ? 1 : 0;
        a.results.push_back(entry);
        const bool silent = !held && rules::NoAnswer(held.error());
        a.anyNoAnswer = a.anyNoAnswer || silent;
        if (!silent && a.next < cards.size())
            return false;
        result = {{"terminal", t},
                  {"added", a.added},
                  {"not_added", a.results.size() - a.added},
                  {"not_sent", cards.size() - a.next},
                  {"cards", a.results}};
        if (a.added < a.results.size()) {
            std::string message = std::to_string(a.results.size() - a.added) + " of " +
                                  std::to_string(cards.size()) + " entries not added (" +
                                  a.firstFailure + ")";
            if (silent && a.next < cards.size())
                message += "; no valid answer: the entries after CDA " + std::to_string(card.CDA) +
                           " were not sent";
            error = {a.anyNoAnswer ? kNoAnswer : kRefused, message, ""};
        }
        return true;
    };
}

LineOperation::CodedStep DeleteCards(int t, std::int32_t first, std::int32_t last, bool one) {
    return [=](host::Line& line, ordered_json& result, OperationError& error) {
        const auto deleted = host::DeleteCards(line, t, first, last);
        result = {{"terminal", t}, {"first", first}, {"last", last}};
        if (!deleted) {
            Failed(result, error, "delete", deleted.error());
            return true;
        }
        if (one && deleted.value() == 0) {
            error = {kNotInMemory, rules::NotInCardMemory(first), ""};
            return true;
        }
        result["deleted"] = deleted.value();
        return true;
    };
}

// --- Memory configuration ----------------------------------------------------

// The changes a body asks: the values of memory's read (MAC, NCR and
// "terminal" are taken and left out, so that a read goes back as it came),
// and "yes" for a write that wipes memory.
std::array<std::optional<std::int32_t>, 12> MemoryChanges(const ordered_json& body, bool& yes) {
    std::array<std::optional<std::int32_t>, 12> changes;
    yes = false;
    for (const auto& item : body.items()) {
        const std::string& name = item.key();
        if (name == "yes") {
            if (!item.value().is_boolean())
                throw Refusal{400, kBadValues, "yes: expected true or false"};
            yes = item.value().get<bool>();
            continue;
        }
        if (name == "terminal" || name == wire::kMemoryFields[1] || name == wire::kMemoryFields[3])
            continue;
        const auto index = rules::WritableMemoryField(name);
        if (!index)
            throw Refusal{400, kBadValues,
                          "unknown name \"" + name + "\" (names: " + rules::kWritableMemoryNames +
                              ")"};
        changes[*index] = Int32(item.value(), name);
    }
    bool any = false;
    for (const auto& c : changes)
        any = any || c.has_value();
    if (!any)
        throw Refusal{400, kBadValues,
                      std::string("give at least one value (") + rules::kWritableMemoryNames + ")"};
    if (changes[0])
        if (const std::string why = rules::MemoryFlagsProblem(*changes[0]); !why.empty())
            throw Refusal{400, kBadValues, why};
    return changes;
}

// Reads the configuration, and writes it only when it changes and, where the
// change wipes memory, only with the confirmation: the program's rule for
// `memory set` and its --yes.
LineOperation::CodedStep WriteMemory(int t, std::array<std::optional<std::int32_t>, 12> changes,
                                     bool yes) {
    return [=](host::Line& line, ordered_json& result, OperationError& error) {
        result = {{"terminal", t}};
        const auto mem = host::ReadMemoryConfig(line, t);
        if (!mem) {
            Failed(result, error, wire::commands::kMemoryRead, mem.error());
            return true;
        }
        const rules::MemoryPlan plan = rules::PlanMemoryWrite(rules::MemoryValues(*mem), changes);
        result["written"] = false;
        result["wipes"] = rules::WipeText(plan.wipe);
        if (plan.Unchanged()) {
            result["affected"] = 0;
            result["message"] =
                "memory configuration unchanged: it holds these values; nothing was sent";
            return true;
        }
        if (plan.NeedsConfirmation() && !yes) {
            error = {kConfirmation,
                     "terminal " + std::to_string(t) + ": a change of these values wipes " +
                         rules::WipeText(plan.wipe) +
                         " on the terminal; send \"yes\": true to go on; nothing "
                         "was written",
                     ""};
            return true;
        }
        const wire::MemoryConfig wanted = rules::MemoryFrom(plan.wanted);
        if (const std::string why = rules::MemoryFlagsProblem(wanted.FMC); !why.empty()) {
            error = {kBadValues, why + "; nothing was sent", ""};
            return true;
        }
        const auto written = host::WriteMemoryConfig(line, t, wanted);
        if (!written) {
            Failed(result, error, wire::commands::kMemoryWriteName, written.error(),
                   rules::kMemorySubject);
            return true;
        }
        result["written"] = true;
        result["affected"] = written.value();
        result["message"] =
            std::string("memory configuration written; ") + rules::WipedByWrite(written.value());
        return true;
    };
}

// --- Messages -------------------------------------------------------------------

// The personal messages, one a step: the first only, or (all) every one from
// the start. The terminal refuses to start the reading when it holds none.
LineOperation::CodedStep PersonalMessages(int t, bool all) {
    struct Reading {
        bool started = false;
        ordered_json messages = ordered_json::array();
    };
    auto reading = std::make_shared<Reading>();
    return [t, all, reading](host::Line& line, ordered_json& result, OperationError& error) {
        Reading& r = *reading;
        // The messages read so far go with the answer, with an error too (as
        // the card walk's entries do).
        const auto done = [&] {
            result = {{"terminal", t}, {"messages", r.messages}};
            return true;
        };
        const auto failed = [&](const char* command, const host::Error& e) {
            done();
            Failed(result, error, command, e);
            return true;
        };
        if (all && !r.started) {
            r.started = true;
            const auto started = host::StartMessages(line, t);
            if (!started && started.code() == host::Errc::refused)
                return done();
            if (!started)
                return failed(wire::commands::kMessagesStart, started.error());
        }
        if (r.messages.size() == static_cast<std::size_t>(wire::kMaxMessages)) {
            error = {kNoAnswer,
                     "the messages stopped after " + std::to_string(r.messages.size()) +
                         " without reaching the last",
                     ""};
            return done();
        }
        const auto message = host::ReadMessage(line, t);
        if (!message)
            return failed(wire::commands::kMessageRead, message.error());
        if (!message.value())
            return done();
        const wire::PersonalMessage& m = *message.value();
        r.messages.push_back({{"TPM", m.TPM}, {"CDM", m.CDM}, {"MSU", m.MSU}});
        if (!all)
            return done();
        // Whatever "D?" gets, the next "Y?" tells whether a message follows.
        const auto next = host::NextMessage(line, t);
        if (!next && next.code() == host::Errc::cancelled)
            return failed(wire::commands::kMessageNext, next.error());
        return false;
    };
}

// A step of one call that answers `result` with the terminal's number.
template <class Call> LineOperation::CodedStep OneCall(int t, Call call) {
    return [t, call](host::Line& line, ordered_json& result, OperationError& error) {
        result = {{"terminal", t}};
        call(line, result, error);
        return true;
    };
}

// The clock: the host's local time when the step runs ("now", or no body), or
// the date and time given; "V" with the weekday, or (reset) "K" without.
struct ClockRequest {
    bool now = true;
    bool reset = false;
    rules::ClockParts parts;
};

ClockRequest ClockFrom(const httplib::Request& req) {
    ClockRequest c;
    if (req.body.empty())
        return c;
    const ordered_json body = ParseBody(req);
    static const std::array<const char*, 7> kNames = {"day",    "month",  "year",   "hour",
                                                      "minute", "second", "weekday"};
    std::set<std::string> keys(kNames.begin(), kNames.end());
    keys.insert({"now", "reset"});
    OnlyKeys(body, keys, "the body");
    for (const char* flag : {"now", "reset"})
        if (body.contains(flag) && !body[flag].is_boolean())
            throw Refusal{400, kBadValues, std::string(flag) + ": expected true or false"};
    c.reset = body.value("reset", false);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (body.contains(kNames[i]))
            c.parts[i] = Int32(body[kNames[i]], kNames[i]);
    bool any = false;
    for (const auto& p : c.parts)
        any = any || p.has_value();
    // No date and time given ({} as no body): the host's time now.
    c.now = body.value("now", !any);
    if (c.now && any)
        throw Refusal{400, kBadValues, "now: give either now or the date and time"};
    if (!c.now)
        for (std::size_t i = 0; i < 6; ++i)
            if (!c.parts[i])
                throw Refusal{400, kBadValues,
                              std::string("give \"now\": true, or ") + kNames[i] +
                                  " with the other values of the date and time"};
    if (c.reset && c.parts[6])
        throw Refusal{400, kBadValues, "weekday: a reset of the clock sends no weekday"};
    if (const std::string why = rules::ClockProblem(c.parts, kNames); !why.empty())
        throw Refusal{400, kBadValues, why};
    return c;
}

LineOperation::CodedStep SetClock(int t, ClockRequest c, const store::TimeZone& zone) {
    return OneCall(t, [t, c, zone](host::Line& line, ordered_json& result, OperationError& error) {
        const std::array<std::int32_t, 7> v =
            c.now ? px3700::service::LocalClockValues(zone) : rules::ClockFrom(c.parts);
        const host::Status set =
            c.reset ? host::ResetClock(line, t, {v[0], v[1], v[2], v[3], v[4], v[5]})
                    : host::SetTime(line, t, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
        const char* const command =
            c.reset ? wire::commands::kClockName : wire::commands::kTimeName;
        if (!set)
            return Failed(result, error, command, set.error(), rules::ClockSubject(!c.reset, v));
        result["set"] = true;
        static const char* const kNames[] = {"day", "month", "year", "hour", "minute", "second"};
        for (std::size_t i = 0; i < 6; ++i)
            result[kNames[i]] = v[i];
        if (!c.reset)
            result["weekday"] = v[6];
    });
}

} // namespace

void AnswerOperation(httplib::Response& res, const LineOperation& op) {
    if (op.Error().empty()) {
        Json(res, 200, op.Result());
        return;
    }
    static const std::map<std::string, std::pair<int, const char*>> kAnswers = {
        {LineOperation::kUnavailable, {503, "line_not_open"}},
        {LineOperation::kTimedOut, {504, "operation_timeout"}},
        {kRefused, {409, "terminal_refused"}},
        {kConfirmation, {409, "confirmation_required"}},
        {kNotInMemory, {404, "not_in_card_memory"}},
        {kBadValues, {400, "bad_values"}},
    };
    const auto known = kAnswers.find(op.ErrorCode());
    const auto [status, code] = known != kAnswers.end()
                                    ? known->second
                                    : std::pair<int, const char*>{502, "terminal_failed"};
    throw Refusal{status, code, op.Error(), op.Result(), op.ErrorReply()};
}

void AddTerminalRoutes(httplib::Server& s, const std::string& terminal, TerminalApi api) {
    const auto reading = [api](auto serve) {
        return api.guarded([api, serve](const httplib::Request& req, httplib::Response& res) {
            api.mayRead(req);
            serve(req, res);
        });
    };
    const auto changing = [api](auto serve) {
        return api.guarded([api, serve](const httplib::Request& req, httplib::Response& res) {
            api.mayChange(req);
            serve(req, res);
        });
    };
    const auto operate = api.operate;

    s.Post(terminal + "/cards",
           changing([operate](const httplib::Request& req, httplib::Response& res) {
               const ordered_json body = ParseBody(req);
               OnlyKeys(body, {"cards"}, "the body");
               if (!body.contains("cards") || !body["cards"].is_array() || body["cards"].empty())
                   throw Refusal{400, kBadValues, "cards: expected a list of one entry or more"};
               std::vector<wire::Card> cards;
               for (std::size_t i = 0; i < body["cards"].size(); ++i)
                   cards.push_back(EntryFrom(body["cards"][i], i));
               // One entry is an exchange; many are a walk's length.
               operate(req, res, AddCards(TerminalOf(req), std::move(cards)),
                       body["cards"].size() == 1 ? kOperationBound : kWalkBound);
           }));
    s.Delete(
        terminal + "/cards",
        changing([operate](const httplib::Request& req, httplib::Response& res) {
            std::int32_t first = 0, last = 0;
            if (FlagParam(req, "all")) {
                if (req.has_param("first") || req.has_param("last"))
                    throw Refusal{400, kBadValues, "all: give either all=true or first and last"};
                if (!FlagParam(req, "yes"))
                    throw Refusal{
                        409, kConfirmation,
                        "all=true deletes every entry of the card memory; add yes=true to "
                        "go on"};
                first = std::numeric_limits<std::int32_t>::min();
                last = std::numeric_limits<std::int32_t>::max();
            } else {
                if (!req.has_param("first") || !req.has_param("last"))
                    throw Refusal{400, kBadValues,
                                  "give first and last (card codes), or all=true with yes=true"};
                first = Int32Param(req, "first");
                last = Int32Param(req, "last");
                if (const std::string why = rules::DeleteRangeProblem(first, last); !why.empty())
                    throw Refusal{400, kBadValues, why};
            }
            operate(req, res, DeleteCards(TerminalOf(req), first, last, false), kOperationBound);
        }));
    s.Delete(terminal + R"(/cards/(-?\d+))",
             changing([operate](const httplib::Request& req, httplib::Response& res) {
                 const auto code = rules::ParseInt32(std::string(req.matches[3]));
                 if (!code)
                     throw Refusal{400, kBadValues,
                                   std::string(req.matches[3]) + " is not a card code of 32 bits"};
                 operate(req, res, DeleteCards(TerminalOf(req), *code, *code, true),
                         kOperationBound);
             }));
    s.Put(terminal + "/memory",
          changing([operate](const httplib::Request& req, httplib::Response& res) {
              bool yes = false;
              const auto changes = MemoryChanges(ParseBody(req), yes);
              operate(req, res, WriteMemory(TerminalOf(req), changes, yes), kOperationBound);
          }));
    s.Post(terminal + "/clock", changing([operate, zone = api.zone](const httplib::Request& req,
                                                                    httplib::Response& res) {
               operate(req, res, SetClock(TerminalOf(req), ClockFrom(req), zone), kOperationBound);
           }));
    s.Get(terminal + "/band",
          reading([operate](const httplib::Request& req, httplib::Response& res) {
              operate(req, res,
                      OneCall(TerminalOf(req),
                              [t = TerminalOf(req)](host::Line& line, ordered_json& result,
                                                    OperationError& error) {
                                  const auto band = host::GetBand(line, t);
                                  if (!band)
                                      return Failed(result, error, wire::commands::kBandRead,
                                                    band.error(), rules::kBandSubject);
                                  const wire::Band& b = *band;
                                  result["band"] = {b.Item1, b.Item2, b.Item3, b.Item4,
                                                    b.Item5, b.Item6, b.Item7, b.Item8};
                              }),
                      kOperationBound);
          }));
    // Band characters and operation parameters: eight values each.
    for (const bool band : {true, false}) {
        const char* key = band ? "band" : "parameters";
        s.Put(terminal + "/" + key,
              changing([operate, band, key](const httplib::Request& req, httplib::Response& res) {
                  const auto v = EightMember(ParseBody(req), key);
                  const auto write = [t = TerminalOf(req), v, band, key](host::Line& line,
                                                                         ordered_json& result,
                                                                         OperationError& error) {
                      const host::Status set =
                          band ? host::SetBand(line, t,
                                               {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]})
                               : host::SetParameters(
                                     line, t, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
                      const char* const command =
                          band ? wire::commands::kBandWriteName : wire::commands::kParametersName;
                      if (!set)
                          return Failed(result, error, command, set.error(),
                                        band ? rules::kBandSubject : rules::kParametersSubject);
                      result[key] = v;
                  };
                  operate(req, res, OneCall(TerminalOf(req), write), kOperationBound);
              }));
    }
    s.Put(terminal + "/periods",
          changing([operate](const httplib::Request& req, httplib::Response& res) {
              const ordered_json body = ParseBody(req);
              OnlyKeys(body, {"NumA", "NumB", "TextA", "TextB", "NumC"}, "the body");
              const std::int32_t numA = Int32Member(body, "NumA"), numB = Int32Member(body, "NumB"),
                                 numC = Int32Member(body, "NumC");
              std::string texts[2];
              for (int i = 0; i < 2; ++i) {
                  const char* key = i == 0 ? "TextA" : "TextB";
                  if (!body.contains(key) || !body[key].is_string())
                      throw Refusal{400, kBadValues, std::string(key) + ": expected a text"};
                  const std::string utf8 = body[key].get<std::string>();
                  if (const std::string why = rules::FieldTextProblem(utf8); !why.empty())
                      throw Refusal{400, kBadValues, std::string(key) + ": " + why};
                  texts[i] = *rules::Utf8ToLatin1(utf8);
              }
              const std::string a = texts[0], b = texts[1];
              operate(req, res,
                      OneCall(TerminalOf(req),
                              [=, t = TerminalOf(req)](host::Line& line, ordered_json& result,
                                                       OperationError& error) {
                                  const auto set =
                                      host::ProgramPeriods(line, t, numA, numB, a, b, numC);
                                  if (!set)
                                      return Failed(result, error, wire::commands::kPeriodsName,
                                                    set.error(), rules::PeriodSubject(numA));
                                  result["NumA"] = numA;
                                  result["NumB"] = numB;
                                  result["TextA"] = rules::Latin1ToUtf8(a);
                                  result["TextB"] = rules::Latin1ToUtf8(b);
                                  result["NumC"] = numC;
                              }),
                      kOperationBound);
          }));
    s.Get(terminal + R"(/prefixes/(\d{1,9}))",
          reading([operate](const httplib::Request& req, httplib::Response& res) {
              const int npr = std::stoi(req.matches[3]);
              operate(req, res,
                      OneCall(TerminalOf(req),
                              [npr, t = TerminalOf(req)](host::Line& line, ordered_json& result,
                                                         OperationError& error) {
                                  const auto value = host::ReadPrefix(line, t, npr);
                                  if (!value)
                                      return Failed(result, error, wire::commands::kPrefixReadName,
                                                    value.error(), rules::PrefixSubject(npr),
                                                    std::to_string(npr));
                                  result["NPR"] = npr;
                                  result["prefix"] = value.value();
                              }),
                      kOperationBound);
          }));
    s.Get(terminal + "/messages/personal",
          reading([operate](const httplib::Request& req, httplib::Response& res) {
              const bool all = FlagParam(req, "all");
              operate(req, res, PersonalMessages(TerminalOf(req), all),
                      all ? kWalkBound : kOperationBound);
          }));
    s.Get(terminal + R"(/messages/system/(\d{1,9}))",
          reading([operate](const httplib::Request& req, httplib::Response& res) {
              const int id = std::stoi(req.matches[3]);
              if (const std::string why = rules::SystemMessageNumberProblem(id); !why.empty())
                  throw Refusal{400, kBadValues, why};
              operate(req, res,
                      OneCall(TerminalOf(req),
                              [id, t = TerminalOf(req)](host::Line& line, ordered_json& result,
                                                        OperationError& error) {
                                  auto reply = host::ReadSystemMessage(line, t, id);
                                  if (reply && reply->code() != wire::codes::kAccepted)
                                      reply = host::Error(reply->code() == wire::codes::kRefused
                                                              ? host::Errc::refused
                                                              : host::Errc::unexpected_code,
                                                          0, reply->view());
                                  if (!reply)
                                      return Failed(result, error,
                                                    wire::commands::kSystemMessageName,
                                                    reply.error(), rules::SystemMessageSubject(id),
                                                    std::to_string(id));
                                  result["IDmsg"] = id;
                                  result["message"] =
                                      rules::Latin1ToUtf8(rules::SystemMessageText(reply->view()));
                              }),
                      kOperationBound);
          }));
}

} // namespace px3700::api
