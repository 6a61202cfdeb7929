// The requests of the terminal operations and the way back from their JSON.
#include "px3700/client/ServiceClient.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Frame.h"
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

// The service's words for a failure (its "error"'s "message").
std::string MessageOf(const ordered_json& body, const std::string& fallback) {
    if (body.contains("error") && body["error"].is_object() && body["error"].contains("message") &&
        body["error"]["message"].is_string())
        return body["error"]["message"].get<std::string>();
    return fallback;
}

// How a walk the service ran ended: the step that failed on the line and the
// service's words; nothing for a walk that reached its end.
void Ending(const ordered_json& body, std::optional<service::StepError>& failed,
            std::string& message) {
    if (!body.contains("error"))
        return;
    if (body.contains("failed"))
        failed = service::ErrorFromJson(body["failed"]);
    message = MessageOf(body, "the walk failed");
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
    case httplib::Error::SSLServerVerification:
        return "cannot be reached: its certificate cannot be verified (signed by an authority "
               "the system does not know, or not for this host name; --ca FILE gives the "
               "authority)";
    case httplib::Error::SSLConnection:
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

// A certificate read from a PEM file, owned.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

Certificate ReadCertificate(const std::string& path) {
    BIO* in = BIO_new_file(path.c_str(), "r");
    if (in == nullptr)
        return nullptr;
    Certificate c(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return c;
}

// The names a certificate is for: its subjectAltName's DNS names, else its
// subject's common name; no wildcard ("*.site.example"), which names no host
// to ask for.
std::vector<std::string> NamesOf(X509* c) {
    std::vector<std::string> names;
    auto* alt =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(c, NID_subject_alt_name, nullptr, nullptr));
    if (alt != nullptr) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
            const GENERAL_NAME* n = sk_GENERAL_NAME_value(alt, i);
            if (n->type == GEN_DNS)
                names.emplace_back(
                    reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                    static_cast<std::size_t>(ASN1_STRING_length(n->d.dNSName)));
        }
        GENERAL_NAMES_free(alt);
    }
    if (names.empty()) {
        char cn[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, cn, sizeof cn) > 0)
            names.emplace_back(cn);
    }
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.rfind("*", 0) == 0; }),
                names.end());
    return names;
}

// "https://127.0.0.1:8443" -> scheme "https://", host "127.0.0.1" (an IPv6
// address without its brackets), the rest ":8443".
struct UrlParts {
    std::string scheme, host, rest;
};
UrlParts PartsOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = url.find_first_of(":/", start);
    UrlParts p{url.substr(0, start), "", ""};
    if (start < url.size() && url[start] == '[') {
        end = url.find(']', start);
        p.host = url.substr(start + 1, end == std::string::npos ? end : end - start - 1);
        p.rest = end == std::string::npos ? "" : url.substr(end + 1);
        return p;
    }
    p.host = url.substr(start, end == std::string::npos ? end : end - start);
    p.rest = end == std::string::npos ? "" : url.substr(end);
    return p;
}

// The date and time of a clock request.
ordered_json ClockBody(int day, int month, int year, int hour, int minute, int second) {
    return {{"day", day},   {"month", month},   {"year", year},
            {"hour", hour}, {"minute", minute}, {"second", second}};
}

} // namespace

std::string UrlHost(const std::string& url) {
    return PartsOf(url).host;
}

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
        const std::string message = MessageOf(body, "HTTP " + std::to_string(r->status));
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
        throw ServiceError("the service at " + url + ": " + MessageOf(b, "the operation failed"));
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
    // A change by `method` (POST, PUT, DELETE with `body` null).
    std::optional<ordered_json> Change(const char* method, int terminal,
                                       const std::string& operation, const ordered_json& body) {
        http->set_read_timeout(kOperationSeconds, 0);
        const std::string path = Path(terminal, operation.c_str());
        const std::string text = body.is_null() ? std::string() : body.dump();
        try {
            return Answer(Send([&] {
                const std::string m = method;
                if (m == "PUT")
                    return http->Put(path, Headers(), text, "application/json");
                if (m == "DELETE")
                    return http->Delete(path, Headers());
                return http->Post(path, Headers(), text, "application/json");
            }));
        } catch (const Cancelled&) {
            return std::nullopt;
        }
    }
    // The answer of a change, or its failure on the line (host::Error).
    host::Result<ordered_json> Changed(const char* method, int terminal,
                                       const std::string& operation, const ordered_json& body) {
        const auto answer = Change(method, terminal, operation, body);
        if (!answer)
            return host::Error(host::Errc::cancelled);
        if (const auto failed = LineFailure(url, *answer))
            return *failed;
        return *answer;
    }
    // The answer of a read, or its failure on the line.
    host::Result<ordered_json> Read(int terminal, const std::string& operation) {
        const auto answer = Get(terminal, operation.c_str(), kOperationSeconds);
        if (!answer)
            return host::Error(host::Errc::cancelled);
        if (const auto failed = LineFailure(url, *answer))
            return *failed;
        return *answer;
    }
    // The whole number `key` of an answer.
    long Number(const ordered_json& answer, const char* key) const {
        if (!answer.contains(key) || !answer[key].is_number_integer())
            throw ServiceError("the service at " + url + " answered without " + key);
        return answer[key].get<long>();
    }
    // Eight numbers `key` of an answer.
    std::array<int, 8> Eight(const ordered_json& answer, const char* key) const {
        std::array<int, 8> v{};
        if (!answer.contains(key) || !answer[key].is_array() || answer[key].size() != v.size())
            throw ServiceError("the service at " + url + " answered without " + key);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!answer[key][i].is_number_integer())
                throw ServiceError("the service at " + url + " answered without " + key);
            v[i] = answer[key][i].get<int>();
        }
        return v;
    }
};

ServiceClient::ServiceClient(const std::string& url, std::string token, std::string line,
                             const host::CancelToken* cancel, const Trust& trust)
    : state_(std::make_unique<State>()) {
    state_->url = url;
    state_->cancel = cancel;
    state_->token = std::move(token);
    state_->line = std::move(line);
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw ServiceError("--service: \"" + url +
                           "\" is not the address of a service (http://HOST:PORT or "
                           "https://HOST:PORT)");
    const bool tls = url.rfind("https://", 0) == 0;
    Certificate own;
    std::string connectTo = url;
    std::map<std::string, std::string> addresses;
    if (tls && !trust.certificate.empty()) {
        // The service's own certificate: the connection goes to the URL's
        // address, and the name checked is one the certificate holds.
        own = ReadCertificate(trust.certificate);
        if (!own)
            throw ServiceError("the service's certificate " + trust.certificate +
                               " cannot be read");
        const UrlParts parts = PartsOf(url);
        const std::vector<std::string> names = NamesOf(own.get());
        if (!names.empty() && std::find(names.begin(), names.end(), parts.host) == names.end()) {
            connectTo = parts.scheme + names.front() + parts.rest;
            addresses[names.front()] = parts.host;
        }
    }
    state_->http = std::make_unique<httplib::Client>(connectTo);
    if (!state_->http->is_valid())
        throw ServiceError("--service: \"" + url + "\" is not the address of a service");
    if (tls) {
        state_->http->enable_server_certificate_verification(true);
        if (own) {
            state_->http->set_hostname_addr_map(addresses);
            // Trusted as it is: a chain that ends at it is whole.
            X509_STORE* store = X509_STORE_new();
            if (store == nullptr || X509_STORE_add_cert(store, own.get()) != 1 ||
                X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) != 1) {
                X509_STORE_free(store);
                throw ServiceError("the service's certificate " + trust.certificate +
                                   " cannot be used");
            }
            state_->http->set_ca_cert_store(store); // the client's from here on
        } else if (!trust.authority.empty()) {
            state_->http->set_ca_cert_path(trust.authority);
        }
    }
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
    Ending(body, walk.failed, walk.message);
    return walk;
}

host::Result<wire::MemoryConfig> ServiceClient::ReadMemoryConfig(int terminal) {
    const auto answer = state_->Read(terminal, "memory");
    if (!answer)
        return answer.error();
    return RecordFrom<wire::MemoryConfig>(state_->url, answer.value(), wire::kMemoryFields);
}

host::Status ServiceClient::SetTime(int terminal, const wire::TimeSetting& t) {
    ordered_json body = ClockBody(t.Item1, t.Item2, t.Item3, t.Item4, t.Item5, t.Item6);
    body["weekday"] = t.Item7;
    const auto answer = state_->Changed("POST", terminal, "clock", body);
    if (!answer)
        return answer.error();
    return {};
}

host::Result<host::Reply> ServiceClient::Exchange(int terminal, std::string_view command) {
    const auto answer = state_->Changed("POST", terminal, "exchange",
                                        {{"command", px3700::service::Latin1ToUtf8(command)}});
    if (!answer)
        return answer.error();
    const ordered_json& body = answer.value();
    std::optional<std::string> text;
    if (body.contains("reply") && body["reply"].is_string())
        text = px3700::service::Utf8ToLatin1(body["reply"].get<std::string>());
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

namespace {

ordered_json CardJson(const wire::Card& c) {
    const int v[] = {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES,
                     c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
    ordered_json j;
    for (std::size_t i = 0; i < wire::kCardFields.size(); ++i)
        j[wire::kCardFields[i]] = v[i];
    return j;
}

} // namespace

host::Result<long> ServiceClient::WriteMemoryConfig(int terminal, const wire::MemoryConfig& m) {
    const int v[] = {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX,
                     m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
    ordered_json body;
    for (std::size_t i = 0; i < wire::kMemoryFields.size(); ++i)
        body[wire::kMemoryFields[i]] = v[i];
    body["yes"] = true; // judged by the caller
    const auto answer = state_->Changed("PUT", terminal, "memory", body);
    if (!answer)
        return answer.error();
    return state_->Number(answer.value(), "affected");
}

host::Result<long> ServiceClient::AddCard(int terminal, const wire::Card& card) {
    const auto answer = state_->Change("POST", terminal, "cards", {{"cards", {CardJson(card)}}});
    if (!answer)
        return host::Error(host::Errc::cancelled);
    // The entry's own failure, else the request's.
    const ordered_json& body = *answer;
    if (body.contains("cards") && body["cards"].is_array() && body["cards"].size() == 1) {
        const ordered_json& entry = body["cards"][0];
        if (entry.contains("failed"))
            if (const auto step = service::ErrorFromJson(entry["failed"]))
                return step->error;
        if (!body.contains("error"))
            return state_->Number(entry, "result");
    }
    if (const auto failed = State::LineFailure(state_->url, body))
        return *failed;
    throw ServiceError("the service at " + state_->url + " answered without the entry");
}

host::Result<long> ServiceClient::DeleteCards(int terminal, int first, int second) {
    const auto answer = state_->Changed(
        "DELETE", terminal,
        "cards?first=" + std::to_string(first) + "&last=" + std::to_string(second), nullptr);
    if (!answer)
        return answer.error();
    return state_->Number(answer.value(), "deleted");
}

host::Status ServiceClient::ResetClock(int terminal, const wire::ClockSetting& c) {
    ordered_json body = ClockBody(c.Item1, c.Item2, c.Item3, c.Item4, c.Item5, c.Item6);
    body["reset"] = true;
    const auto answer = state_->Changed("POST", terminal, "clock", body);
    if (!answer)
        return answer.error();
    return {};
}

host::Result<wire::Band> ServiceClient::GetBand(int terminal) {
    const auto answer = state_->Read(terminal, "band");
    if (!answer)
        return answer.error();
    const auto v = state_->Eight(answer.value(), "band");
    return wire::Band{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

host::Status ServiceClient::SetBand(int terminal, const wire::Band& b) {
    const auto answer = state_->Changed(
        "PUT", terminal, "band",
        {{"band", {b.Item1, b.Item2, b.Item3, b.Item4, b.Item5, b.Item6, b.Item7, b.Item8}}});
    if (!answer)
        return answer.error();
    return {};
}

host::Status ServiceClient::SetParameters(int terminal, const wire::Parameters& p) {
    const auto answer = state_->Changed(
        "PUT", terminal, "parameters",
        {{"parameters", {p.Item1, p.Item2, p.Item3, p.Item4, p.Item5, p.Item6, p.Item7, p.Item8}}});
    if (!answer)
        return answer.error();
    return {};
}

host::Status ServiceClient::ProgramPeriods(int terminal, int NumA, int NumB, std::string_view TextA,
                                           std::string_view TextB, int NumC) {
    const auto answer = state_->Changed("PUT", terminal, "periods",
                                        {{"NumA", NumA},
                                         {"NumB", NumB},
                                         {"TextA", px3700::service::Latin1ToUtf8(TextA)},
                                         {"TextB", px3700::service::Latin1ToUtf8(TextB)},
                                         {"NumC", NumC}});
    if (!answer)
        return answer.error();
    return {};
}

host::Result<long> ServiceClient::ReadPrefix(int terminal, int NPR) {
    const auto answer = state_->Read(terminal, "prefixes/" + std::to_string(NPR));
    if (!answer)
        return answer.error();
    return state_->Number(answer.value(), "prefix");
}

ServiceClient::Messages ServiceClient::PersonalMessages(int terminal, bool all) {
    Messages read;
    const auto answer = state_->Get(
        terminal, all ? "messages/personal?all=true" : "messages/personal", kWalkSeconds);
    if (!answer) {
        read.failed =
            service::StepError{all ? wire::commands::kMessagesStart : wire::commands::kMessageRead,
                               host::Error(host::Errc::cancelled)};
        read.message = host::Describe(host::Errc::cancelled);
        return read;
    }
    const ordered_json& body = *answer;
    if (body.contains("messages") && body["messages"].is_array())
        for (const auto& m : body["messages"])
            read.messages.push_back({static_cast<int>(state_->Number(m, "TPM")),
                                     static_cast<int>(state_->Number(m, "CDM")),
                                     static_cast<int>(state_->Number(m, "MSU"))});
    Ending(body, read.failed, read.message);
    return read;
}

host::Result<host::Reply> ServiceClient::ReadSystemMessage(int terminal, int IDmsg) {
    const auto answer = state_->Read(terminal, "messages/system/" + std::to_string(IDmsg));
    if (!answer)
        return answer.error();
    const ordered_json& body = answer.value();
    std::optional<std::string> text;
    if (body.contains("message") && body["message"].is_string())
        text = px3700::service::Utf8ToLatin1(body["message"].get<std::string>());
    // The reply that carries it, as the terminal frames one.
    host::Reply reply;
    std::size_t length = 0;
    if (!text ||
        wire::BuildFrame(terminal, "X," + *text, reply.bytes, length) != wire::FrameError::ok)
        throw ServiceError("the service at " + state_->url + " answered without the message");
    reply.length = static_cast<std::uint8_t>(length);
    return reply;
}

} // namespace px3700::client
