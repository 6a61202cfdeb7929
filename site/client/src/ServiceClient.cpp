// The requests of the terminal operations and the way back from their JSON.
#include "px3700/client/ServiceClient.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/RecordNames.h"

namespace px3700::client {

namespace {

using nlohmann::ordered_json;

// Reaching the service: it is on this machine or the site's network.
constexpr int kConnectSeconds = 5;
// An operation of one exchange waits for the line's next gap: the server's
// own bound (10 s) and a margin.
constexpr int kOperationSeconds = 20;
// A walk over a full memory takes minutes: the server's own bound (600 s)
// and a margin.
constexpr int kWalkSeconds = 620;
// How often a request under way looks at the cancel token.
constexpr std::chrono::milliseconds kCancelCheck{20};

// A request given up because the cancel token was set.
struct Cancelled {};

ordered_json ParsedBody(const std::string& url, const httplib::Response& res) {
    ordered_json body = ordered_json::parse(res.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ServiceError("the service at " + url + " answered HTTP " +
                           std::to_string(res.status) + " without the API's JSON");
    return body;
}

// The twelve values of `names` from the object `j`, each a whole number.
template <class Record>
Record RecordFrom(const std::string& url, const ordered_json& j,
                  const std::array<const char*, 12>& names) {
    int v[12] = {};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!j.is_object() || !j.contains(names[i]) || !j[names[i]].is_number_integer())
            throw ServiceError("the service at " + url + " answered without " + names[i]);
        v[i] = j[names[i]].get<int>();
    }
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

// Why a request got no answer, in words.
std::string Unreached(httplib::Error error) {
    switch (error) {
    case httplib::Error::Connection:
        return "cannot be reached: nothing listens there (is `px3700 serve` running, with "
               "\"http\" in its configuration?)";
    case httplib::Error::ConnectionTimeout:
        return "cannot be reached: no answer to the connection within " +
               std::to_string(kConnectSeconds) + " s";
    case httplib::Error::Read:
        return "stopped answering (it may have stopped, or the operation took too long)";
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLServerVerification:
    case httplib::Error::SSLLoadingCerts:
        return "cannot be reached: its certificate cannot be verified";
    default:
        return "cannot be reached: " + httplib::to_string(error);
    }
}

// A line's name as one part of a path: every byte but the unreserved ones
// as %XX, so that no name reaches another route.
std::string PathPart(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string part;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '_' || b == '.' || b == '~') {
            part += c;
        } else {
            part += '%';
            part += kHex[b >> 4];
            part += kHex[b & 0xF];
        }
    }
    return part;
}

} // namespace

struct ServiceClient::State {
    std::string url;
    std::string token;
    std::string line;
    const host::CancelToken* cancel = nullptr;
    std::unique_ptr<httplib::Client> http;

    // Runs `request`; with a cancel token, on a thread of its own, its
    // connection closed once the token is set (Cancelled is thrown then).
    template <class Request> httplib::Result Send(Request request) {
        if (cancel == nullptr)
            return request();
        std::optional<httplib::Result> result;
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
        std::thread sender([&] {
            httplib::Result r = request();
            std::lock_guard<std::mutex> lock(mutex);
            result.emplace(std::move(r));
            done = true;
            over.notify_one();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!over.wait_for(lock, kCancelCheck, [&] { return done; }))
                // Again until it ends: a stop before the request's socket is
                // made is not seen by it.
                if (cancel->cancelled())
                    http->stop();
        }
        sender.join();
        if (cancel->cancelled())
            throw Cancelled{};
        return std::move(*result);
    }

    std::string Path(int terminal, const char* operation) const {
        return "/api/v1/lines/" + PathPart(line) + "/terminals/" + std::to_string(terminal) + "/" +
               operation;
    }
    httplib::Headers Headers() const {
        if (token.empty())
            return {};
        return {{"Authorization", "Bearer " + token}};
    }

    // The answer of a request: the body of a 200 or of a failure on the line
    // (502 with "failed"); anything else throws ServiceError in words.
    ordered_json Answer(const httplib::Result& r) const {
        if (!r)
            throw ServiceError("the service at " + url + " " + Unreached(r.error()));
        ordered_json body = ParsedBody(url, *r);
        if (r->status == 200)
            return body;
        std::string message = "HTTP " + std::to_string(r->status);
        if (body.contains("error") && body["error"].is_object() &&
            body["error"].contains("message") && body["error"]["message"].is_string())
            message = body["error"]["message"].get<std::string>();
        // A failure on the line: the caller reads "failed", or the message.
        if (body.contains("failed") || r->status == 502)
            return body;
        if (r->status == 401)
            throw ServiceError("the service at " + url + " refused the request: " + message);
        if (r->status == 404)
            throw ServiceError("the service at " + url + ": " + message);
        throw ServiceError("the service at " + url + " did not do it: " + message + " (HTTP " +
                           std::to_string(r->status) + ")");
    }

    // A failure on the line as the host engine's error, or ServiceError with
    // the service's words when it tells none.
    static std::optional<host::Error> LineFailure(const std::string& url, const ordered_json& b) {
        if (!b.contains("error"))
            return std::nullopt;
        if (b.contains("failed"))
            if (const auto step = service::ErrorFromJson(b["failed"]))
                return step->error;
        const ordered_json& e = b["error"];
        throw ServiceError("the service at " + url + ": " +
                           (e.is_object() && e.contains("message") && e["message"].is_string()
                                ? e["message"].get<std::string>()
                                : std::string("the operation failed")));
    }

    // The answer (Answer), none when the request was cancelled.
    std::optional<ordered_json> Get(int terminal, const char* operation, int seconds) {
        http->set_read_timeout(seconds, 0);
        try {
            return Answer(Send([&] { return http->Get(Path(terminal, operation), Headers()); }));
        } catch (const Cancelled&) {
            return std::nullopt;
        }
    }
    std::optional<ordered_json> Post(int terminal, const char* operation,
                                     const ordered_json& body) {
        http->set_read_timeout(kOperationSeconds, 0);
        try {
            return Answer(Send([&] {
                return http->Post(Path(terminal, operation), Headers(), body.dump(),
                                  "application/json");
            }));
        } catch (const Cancelled&) {
            return std::nullopt;
        }
    }
};

ServiceClient::ServiceClient(const std::string& url, std::string token, std::string line,
                             const host::CancelToken* cancel)
    : state_(std::make_unique<State>()) {
    state_->url = url;
    state_->cancel = cancel;
    state_->token = std::move(token);
    state_->line = std::move(line);
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw ServiceError("--service: \"" + url +
                           "\" is not the address of a service (http://HOST:PORT or "
                           "https://HOST:PORT)");
    state_->http = std::make_unique<httplib::Client>(url);
    if (!state_->http->is_valid())
        throw ServiceError("--service: \"" + url + "\" is not the address of a service");
    state_->http->set_connection_timeout(kConnectSeconds, 0);
    state_->http->set_url_encode(false); // the path is encoded here, once
}

ServiceClient::~ServiceClient() = default;

const std::string& ServiceClient::Url() const noexcept {
    return state_->url;
}

CardWalk ServiceClient::Cards(int terminal) {
    CardWalk walk;
    const auto answer = state_->Get(terminal, "cards", kWalkSeconds);
    if (!answer) {
        // Given up before the service answered: the walk did not begin here.
        walk.failed =
            service::StepError{wire::commands::kCardFirst, host::Error(host::Errc::cancelled)};
        walk.message = host::Describe(host::Errc::cancelled);
        return walk;
    }
    const ordered_json& body = *answer;
    if (body.contains("cards") && body["cards"].is_array())
        for (const auto& card : body["cards"])
            walk.cards.push_back(RecordFrom<wire::Card>(state_->url, card, wire::kCardFields));
    if (!body.contains("error"))
        return walk;
    if (body.contains("failed"))
        walk.failed = service::ErrorFromJson(body["failed"]);
    const ordered_json& e = body["error"];
    walk.message = e.is_object() && e.contains("message") && e["message"].is_string()
                       ? e["message"].get<std::string>()
                       : "the walk failed";
    return walk;
}

host::Result<wire::MemoryConfig> ServiceClient::ReadMemoryConfig(int terminal) {
    const auto answer = state_->Get(terminal, "memory", kOperationSeconds);
    if (!answer)
        return host::Error(host::Errc::cancelled);
    const ordered_json& body = *answer;
    if (const auto failed = State::LineFailure(state_->url, body))
        return *failed;
    return RecordFrom<wire::MemoryConfig>(state_->url, body, wire::kMemoryFields);
}

host::Status ServiceClient::SetTime(int terminal, const wire::TimeSetting& t) {
    const auto answer = state_->Post(terminal, "clock",
                                     {{"day", t.Item1},
                                      {"month", t.Item2},
                                      {"year", t.Item3},
                                      {"hour", t.Item4},
                                      {"minute", t.Item5},
                                      {"second", t.Item6},
                                      {"weekday", t.Item7}});
    if (!answer)
        return host::Error(host::Errc::cancelled);
    const ordered_json& body = *answer;
    if (const auto failed = State::LineFailure(state_->url, body))
        return *failed;
    return {};
}

host::Result<host::Reply> ServiceClient::Exchange(int terminal, std::string_view command) {
    const auto answer =
        state_->Post(terminal, "exchange", {{"command", px3700host::Latin1ToUtf8(command)}});
    if (!answer)
        return host::Error(host::Errc::cancelled);
    const ordered_json& body = *answer;
    if (const auto failed = State::LineFailure(state_->url, body))
        return *failed;
    std::optional<std::string> text;
    if (body.contains("reply") && body["reply"].is_string())
        text = px3700host::Utf8ToLatin1(body["reply"].get<std::string>());
    host::Reply reply;
    // The reply with its CR, as the line reads it; a NUL after it.
    if (!text || text->size() + 2 > host::Reply::kCapacity)
        throw ServiceError("the service at " + state_->url + " answered without a reply");
    for (std::size_t i = 0; i < text->size(); ++i)
        reply.bytes[i] = (*text)[i];
    reply.bytes[text->size()] = '\r';
    reply.length = static_cast<std::uint8_t>(text->size() + 1);
    return reply;
}

} // namespace px3700::client
