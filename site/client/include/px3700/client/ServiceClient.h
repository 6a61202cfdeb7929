// A client of a running service's API for the terminal operations of one
// line: each call is one request, run by the service on the line's own thread
// between its rounds, and its answer turned back into the host engine's
// values, so that a front end tells what came of it as it tells an operation
// on a line of its own. A failure on the line comes back as the host engine's
// Error; a service that cannot be reached or turns the request down throws
// ServiceError.
//
//   px3700::client::ServiceClient service("http://127.0.0.1:8080", token, "front");
//   const auto mem = service.ReadMemoryConfig(1);
//   if (!mem) std::puts(px3700host::ErrorText(mem.error()).c_str());
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "px3700/host/Line.h"
#include "px3700/host/Result.h"
#include "px3700/service/ErrorJson.h"
#include "px3700/wire/Records.h"

namespace px3700::client {

// The service could not do what was asked: it cannot be reached, it refused
// the request (no token, no such line) or gave it up (too long), or it
// answered what is no answer of the API. what() says so in words, with the
// service's address.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What became of a walk over a terminal's card memory.
struct CardWalk {
    std::vector<wire::Card> cards;            // the entries read, in order
    std::optional<service::StepError> failed; // the step that failed on the line
    std::string message;                      // the service's words for a walk not whole
};

// One client for one line; one thread at a time.
class ServiceClient {
public:
    // `url`: the API's address ("http://127.0.0.1:8080", "https://gate-1:8443");
    // `token`: sent with every request, empty for none; `line`: the line's name
    // in the service's configuration; `cancel` (not owned; may be null): once
    // set, the request under way is given up (its connection closed) and the
    // call gives host::Errc::cancelled, as a line's wait does. Throws
    // ServiceError for a URL that is none.
    ServiceClient(const std::string& url, std::string token, std::string line,
                  const host::CancelToken* cancel = nullptr);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    const std::string& Url() const noexcept;

    // GET .../cards: the whole walk, from the first entry to the no-card reply,
    // or the entries read before the step that failed.
    CardWalk Cards(int terminal);
    // GET .../memory: "E?".
    host::Result<wire::MemoryConfig> ReadMemoryConfig(int terminal);
    // POST .../clock with the date and time: "V". Needs the token.
    host::Status SetTime(int terminal, const wire::TimeSetting& tsd);
    // POST .../exchange: one command text, the terminal's reply as it came
    // (whatever its code). Needs the token.
    host::Result<host::Reply> Exchange(int terminal, std::string_view command);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The token in the file at `path`, for a client of the service. Throws
// ServiceError naming the file and the cause in the user's terms: no such
// file; permission denied, with the file's owner, group and mode and the
// group the user is not in; a file that holds no token.
std::string ReadTokenFile(const std::string& path);

} // namespace px3700::client
