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
//   if (!mem) std::puts(px3700::service::ErrorText(mem.error()).c_str());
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

// What an https service's certificate is checked against. The host name of
// the URL is checked against the certificate's names as well, always.
struct Trust {
    // A PEM file of the authorities that sign the service's certificate (the
    // program's --ca); empty: the system's authorities.
    std::string authority;
    // The service's own certificate (PEM), as a service of this machine names
    // it in its record: trusted as it is, whoever signed it, and its first
    // name is the one checked while the connection goes to the URL's address
    // (the loopback, which no certificate names). Before `authority`.
    std::string certificate;
};

// The host of an http(s) URL: "gate-1" of "https://gate-1:8443/api", "::1"
// of "http://[::1]:8080".
std::string UrlHost(const std::string& url);

// One client for one line; one thread at a time.
class ServiceClient {
public:
    // `url`: the API's address ("http://127.0.0.1:8080", "https://gate-1:8443");
    // `token`: sent with every request, empty for none; `line`: the line's name
    // in the service's configuration; `cancel` (not owned; may be null): once
    // set, the request under way is given up (its connection closed) and the
    // call gives host::Errc::cancelled, as a line's wait does; `trust`: how
    // an https URL's certificate is checked (ignored for http). Throws
    // ServiceError for a URL that is none and for a certificate in `trust`
    // that cannot be read.
    ServiceClient(const std::string& url, std::string token, std::string line,
                  const host::CancelToken* cancel = nullptr, const Trust& trust = {});
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    const std::string& Url() const noexcept;

    // GET .../cards: the whole walk, from the first entry to the no-card reply,
    // or the entries read before the step that failed.
    CardWalk Cards(int terminal);
    // GET .../memory: "E?".
    host::Result<wire::MemoryConfig> ReadMemoryConfig(int terminal);
    // PUT .../memory with every value (MAC and NCR are left out by the
    // service) and the confirmation: "E". What the terminal says it rebuilt.
    // The caller has judged the write (the program's --yes rule). Needs the token.
    host::Result<long> WriteMemoryConfig(int terminal, const wire::MemoryConfig& mem);

    // POST .../cards with one entry: "A,...". The entries held, as the
    // terminal answers. Needs the token.
    host::Result<long> AddCard(int terminal, const wire::Card& card);
    // DELETE .../cards?first=&last=: "D,0,first,second". The entries deleted.
    // Needs the token.
    host::Result<long> DeleteCards(int terminal, int first, int second);

    // POST .../clock with the date and time: "V". Needs the token.
    host::Status SetTime(int terminal, const wire::TimeSetting& tsd);
    // POST .../clock with the date and time and "reset": "K". Needs the token.
    host::Status ResetClock(int terminal, const wire::ClockSetting& clock);

    // GET .../band: "F?"; PUT .../band: "F"; PUT .../parameters: "J"; PUT
    // .../periods: "H" (texts in Latin-1); GET .../prefixes/NPR: "G?". The
    // changes need the token.
    host::Result<wire::Band> GetBand(int terminal);
    host::Status SetBand(int terminal, const wire::Band& band);
    host::Status SetParameters(int terminal, const wire::Parameters& pop);
    host::Status ProgramPeriods(int terminal, int NumA, int NumB, std::string_view TextA,
                                std::string_view TextB, int NumC);
    host::Result<long> ReadPrefix(int terminal, int NPR);

    // GET .../messages/personal: the message at the terminal's position (none
    // or one), or with `all` every one from the first ("B?", then "Y?" and
    // "D?" until none is left); the messages read before a step that failed.
    struct Messages {
        std::vector<wire::PersonalMessage> messages;
        std::optional<service::StepError> failed;
        std::string message; // the service's words for a reading not whole
    };
    Messages PersonalMessages(int terminal, bool all);
    // GET .../messages/system/ID: "X?,ID,"; the message as a reply of the
    // terminal's would carry it ("LNNN:X,<message>,<checksum>").
    host::Result<host::Reply> ReadSystemMessage(int terminal, int IDmsg);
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
