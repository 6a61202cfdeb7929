// The terminal operations of the API beyond the walk, the memory read, the
// clock and the raw exchange: card add and delete, the memory configuration's
// write, band, parameters, periods, prefixes and messages. Each runs on the
// line's thread between its rounds, bounded in time, with the program's own
// checks (site/service's TerminalChanges) before anything is sent; a failure
// answers with the status of its kind (AnswerOperation).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <httplib.h>

#include "px3700/service/LineOperation.h"
#include "px3700/store/TimeZone.h"

namespace px3700::api {

// A terminal operation of one or a few exchanges; a card-memory walk of a
// full terminal (a few thousand entries, two exchanges each, between rounds).
constexpr std::chrono::milliseconds kOperationBound{10000};
constexpr std::chrono::milliseconds kWalkBound{600000};

// What the routes need of the server: its access rule, the run of a step on
// the request's line, and the wrapper that answers a Refusal (or a failure)
// thrown by a handler as a JSON error.
struct TerminalApi {
    std::function<void(const httplib::Request&)> mayRead;
    std::function<void(const httplib::Request&)> mayChange;
    std::function<void(const httplib::Request&, httplib::Response&,
                       service::LineOperation::CodedStep, std::chrono::milliseconds)>
        operate;
    std::function<httplib::Server::Handler(httplib::Server::Handler)> guarded;
    // The site's time zone: the wall time a clock set without a date sends.
    store::TimeZone zone = store::TimeZone::Host();
};

// Adds the routes under `terminal`, the pattern of a terminal's address (its
// matches: the line's name, the terminal's number).
void AddTerminalRoutes(httplib::Server& server, const std::string& terminal, TerminalApi api);

// Answers an operation that is over (or given up): its result with 200, or
// its failure as a JSON error: 503 line_not_open for a line not polled now,
// 504 operation_timeout past the bound, 409 terminal_refused for the
// terminal's refusal in words, 409 confirmation_required for a write that
// wipes memory without the confirmation, 404 not_in_card_memory, 400
// bad_values for values the terminal cannot be sent, 502 terminal_failed for
// no valid answer; what the operation did before it failed goes beside.
void AnswerOperation(httplib::Response& res, const service::LineOperation& op);

} // namespace px3700::api
