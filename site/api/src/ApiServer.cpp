// The routes of the service's API, its access rule and its limits.
#include "px3700/api/ApiServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BoundedPool.h"
#include "Console.h"
#include "Http.h"
#include "TerminalRoutes.h"
#include "px3700/api/Token.h"
#include "px3700/host/Terminal.h"
#include "px3700/service/Csv.h"
#include "px3700/service/ErrorJson.h"
#include "px3700/service/Failure.h"
#include "px3700/service/LocalClock.h"
#include "px3700/service/MachineJson.h"
#include "px3700/service/ServiceRecord.h"
#include "px3700/service/SiteHosts.h"
#include "px3700/service/StateRecorder.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"
#include "px3700/store/Site.h"
#include "px3700/store/Store.h"
#include "px3700/store/Time.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/RecordNames.h"

namespace px3700::api {

namespace {

using nlohmann::ordered_json;
using store::Time;

// A page of transits or decisions: enough for a screen, small enough to send
// at once; a client pages on with `after`.
constexpr std::size_t kDefaultPage = 100;
constexpr std::size_t kMostPage = 1000;
// Headers a request may carry: a browser sends a dozen or two.
constexpr std::size_t kMostHeaders = 64;
// A client that sends nothing for this long is let go.
constexpr int kReadTimeoutSeconds = 10;
// How often a live-feed client is sent a comment when nothing happens: a
// proxy or the browser keeps the connection, and a gone client is noticed.
constexpr std::chrono::seconds kKeepAlive{15};

std::string HostPart(const std::string& hostHeader) {
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        const auto close = hostHeader.find(']');
        return hostHeader.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return hostHeader.substr(0, hostHeader.find(':'));
}

std::optional<Time> TimeParam(const httplib::Request& req, const char* name, bool until) {
    if (!req.has_param(name) || req.get_param_value(name).empty())
        return std::nullopt;
    const std::string text = req.get_param_value(name);
    const auto t = store::ParseUserTime(text, until);
    if (!t)
        throw Refusal{400, "bad_time",
                      std::string(name) + ": \"" + text +
                          "\" is not a date (2026-12-31) or a date and time (2026-12-31T18:00, "
                          "optionally with Z or an offset)"};
    return t;
}

long long NumberParam(const httplib::Request& req, const char* name, long long fallback,
                      long long low, long long high) {
    if (!req.has_param(name))
        return fallback;
    const std::string text = req.get_param_value(name);
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        throw Refusal{400, "bad_number",
                      std::string(name) + ": \"" + text + "\" is not a whole number from " +
                          std::to_string(low) + " to " + std::to_string(high)};
    return n;
}

bool CsvWanted(const httplib::Request& req) {
    const std::string format = req.has_param("format") ? req.get_param_value("format") : "json";
    if (format != "json" && format != "csv")
        throw Refusal{400, "bad_format", "format: \"" + format + "\" is neither json nor csv"};
    return format == "csv";
}

std::string TextField(const ordered_json& j, const char* key) {
    if (!j.contains(key) || j[key].is_null())
        return {};
    if (!j[key].is_string())
        throw Refusal{400, "bad_card", std::string(key) + ": expected a text"};
    return j[key].get<std::string>();
}

long long NumberField(const ordered_json& j, const char* key, long long fallback) {
    if (!j.contains(key))
        return fallback;
    if (!j[key].is_number_integer())
        throw Refusal{400, "bad_card", std::string(key) + ": expected a whole number"};
    return j[key].get<long long>();
}

// A card code as a client sends it: the text of its digits, as the API gives it,
// or a whole number.
long long CardField(const ordered_json& j, long long fallback) {
    if (!j.contains("card"))
        return fallback;
    const auto& v = j["card"];
    if (v.is_number_integer())
        return v.get<long long>();
    long long n = 0;
    if (v.is_string()) {
        const std::string text = v.get<std::string>();
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
            return n;
    }
    throw Refusal{400, "bad_card", "card: expected the card code, \"4711\""};
}

// A card from the JSON a client sends, checked as the allow list's file is.
store::AllowedCard CardFrom(const ordered_json& j, std::optional<long long> code) {
    static const std::set<std::string> kKeys = {"card",       "TPR",         "PNR", "message",
                                                "valid_from", "valid_until", "note"};
    for (const auto& item : j.items())
        if (!kKeys.count(item.key()))
            throw Refusal{400, "bad_card", item.key() + ": unknown key"};
    store::AllowedCard card;
    card.code = code ? *code : CardField(j, -1);
    if (!code && !j.contains("card"))
        throw Refusal{400, "bad_card", "card: missing"};
    if (code && j.contains("card") && CardField(j, 0) != *code)
        throw Refusal{400, "bad_card", "card: differs from the card of the address"};
    const long long tpr = NumberField(j, "TPR", 0), pnr = NumberField(j, "PNR", 0);
    if (tpr < INT32_MIN || tpr > INT32_MAX || pnr < INT32_MIN || pnr > INT32_MAX)
        throw Refusal{400, "bad_card", "TPR and PNR are numbers of 32 bits"};
    card.TPR = static_cast<std::int32_t>(tpr);
    card.PNR = static_cast<std::int32_t>(pnr);
    card.message = TextField(j, "message");
    card.note = TextField(j, "note");
    for (auto [key, field, until] : {std::tuple{"valid_from", &card.validFrom, false},
                                     std::tuple{"valid_until", &card.validUntil, true}}) {
        const std::string text = TextField(j, key);
        if (text.empty())
            continue;
        *field = store::ParseUserTime(text, until);
        if (!*field)
            throw Refusal{400, "bad_card", std::string(key) + ": \"" + text + "\" is not a time"};
    }
    try {
        service::CheckCard(card, "");
    } catch (const std::exception& e) {
        throw Refusal{400, "bad_card", e.what()};
    }
    return card;
}

std::int64_t CodeOf(const httplib::Request& req) {
    const std::string text = req.matches[1];
    long long n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        throw Refusal{400, "bad_card", "\"" + text + "\" is not a card number"};
    return n;
}

// One event as the text/event-stream format sends it.
std::string EventText(const service::SiteEvent& e) {
    ordered_json data = e.data;
    data["time"] = store::LocalText(e.time);
    return "id: " + std::to_string(e.id) + "\nevent: " + e.type +
           "\ndata: " + service::MachineLine(data) + "\n\n";
}

// One page of the rows of a time window (since, until) after the id `after`,
// at most `limit` (the store reads no more than that), as JSON ({"<name>": [...], "next": id or
// null}) or as CSV (format=csv); the id to page on with is also in X-Next-After.
template <class Row, class Read, class Csv, class ToJson>
void Page(const httplib::Request& req, httplib::Response& res, const char* name,
          const std::string& csvHeader, Read read, Csv csvRow, ToJson jsonRow) {
    const auto since = TimeParam(req, "since", false), until = TimeParam(req, "until", true);
    const auto after = NumberParam(req, "after", 0, 0, INT64_MAX);
    const auto limit =
        static_cast<std::size_t>(NumberParam(req, "limit", kDefaultPage, 1, kMostPage));
    const bool csv = CsvWanted(req);
    std::vector<Row> rows;
    bool more = false;
    // One row beyond the page tells whether another follows.
    read(store::RowWindow{since.value_or(Time{}), until, after, limit + 1},
         std::function<void(const Row&)>([&](const Row& r) {
             if (rows.size() < limit)
                 rows.push_back(r);
             else
                 more = true;
         }));
    if (more)
        res.set_header("X-Next-After", std::to_string(rows.back().id));
    if (csv) {
        std::string out = csvHeader + "\n";
        for (const Row& r : rows)
            out += csvRow(r) + "\n";
        res.set_content(out, "text/csv; charset=utf-8");
        return;
    }
    ordered_json list = ordered_json::array();
    for (const Row& r : rows)
        list.push_back(jsonRow(r));
    Json(res, 200, {{name, list}, {"next", more ? ordered_json(rows.back().id) : ordered_json()}});
}

// A step that failed on the line: the text for a person in `error`, and the
// error itself in the result's "failed" (ErrorJson), so that a client tells
// it as the program tells it on a line of its own.
void Failed(ordered_json& result, std::string& error, const char* command,
            const host::Error& failure) {
    error = px3700::service::ErrorText(failure);
    result["failed"] = service::ErrorJson(command, failure);
}

// The walk over a terminal's card memory, one entry a step: the line polls
// its other terminals between entries; every kProgressEvery entries (and at
// the end) the bus says how far it is ("cards_progress").
service::LineOperation::Step CardWalk(service::EventBus& bus, std::string lineName, int t) {
    constexpr int kProgressEvery = 10;
    struct Walk {
        bool started = false;
        ordered_json cards = ordered_json::array();
    };
    auto walk = std::make_shared<Walk>();
    return [&bus, lineName, t, walk](host::Line& line, ordered_json& result, std::string& error) {
        const auto progress = [&](bool done) {
            bus.Publish("cards_progress", {{"line", lineName},
                                           {"terminal", t},
                                           {"read", walk->cards.size()},
                                           {"done", done}});
        };
        if (!walk->started) {
            walk->started = true;
            const host::Status first = host::FirstCard(line, t);
            if (!first.ok()) {
                Failed(result, error, wire::commands::kCardFirst, first.error());
                return true;
            }
        }
        const auto entry = host::ReadCard(line, t);
        if (!entry) {
            // The entries read before the failure go with it, as the program shows them.
            result = {{"terminal", t}, {"cards", walk->cards}};
            Failed(result, error, wire::commands::kCardRead, entry.error());
            return true;
        }
        if (!entry.value()) {
            progress(true);
            result = {{"terminal", t}, {"cards", walk->cards}};
            return true;
        }
        const wire::Card& c = *entry.value();
        const int values[] = {c.FLG, c.TYP, c.CDA, c.PIN, c.GIS, c.MES,
                              c.ANS, c.ORS, c.MIS, c.SES, c.REV, c.CRD};
        ordered_json card;
        for (std::size_t i = 0; i < wire::kCardFields.size(); ++i)
            card[wire::kCardFields[i]] = values[i];
        walk->cards.push_back(card);
        if (walk->cards.size() == static_cast<std::size_t>(wire::kMaxCardWalk)) {
            // A memory without an end is a fault, not a list.
            error = "the walk stopped after " + std::to_string(wire::kMaxCardWalk) +
                    " entries without reaching the end of the memory";
            result = {{"terminal", t}, {"cards", walk->cards}};
            return true;
        }
        if (walk->cards.size() % kProgressEvery == 0)
            progress(false);
        const host::Status next = host::NextCard(line, t);
        if (!next.ok()) {
            result = {{"terminal", t}, {"cards", walk->cards}};
            Failed(result, error, wire::commands::kCardNext, next.error());
            return true;
        }
        return false;
    };
}

// The API's URL at `host` (an IPv6 address in brackets).
std::string UrlOf(const service::HttpConfig& http, std::string host, int port) {
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return (http.certificate.empty() ? "http://" : "https://") + host + ":" + std::to_string(port);
}

// Whether the API listens on every address of the machine.
bool OnEveryAddress(const service::HttpConfig& http) {
    return http.host == "0.0.0.0" || http.host == "::" || http.host.empty();
}

// The address a client on this machine reaches the server by: the address it
// listens on, the loopback for all of them.
std::string ClientUrl(const service::HttpConfig& http, int port) {
    return UrlOf(http,
                 !OnEveryAddress(http) ? http.host
                 : http.host == "::"   ? "::1"
                                       : "127.0.0.1",
                 port);
}

std::int64_t Micros(Time t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

} // namespace

struct ApiServer::State {
    service::SiteConfig site;
    service::EventBus& bus;
    service::Metrics& metrics;
    service::LineDirectory& lines;
    service::Log& log;
    std::string token;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> eventClients{0};
    std::atomic<bool> stopping{false};
    std::mutex storeMutex;
    std::unique_ptr<store::Store> store;
    std::unique_ptr<store::Site> siteRows;

    State(const service::SiteConfig& s, service::EventBus& b, service::Metrics& m,
          service::LineDirectory& d, service::Log& l)
        : site(s), bus(b), metrics(m), lines(d), log(l) {}

    // Runs `step` on the line of the request's address (its first match)
    // within `bound`, and answers its result, or its failure as its kind
    // says (AnswerOperation).
    template <class Step>
    void Operate(const httplib::Request& req, httplib::Response& res, Step step,
                 std::chrono::milliseconds bound) {
        auto op = std::make_shared<service::LineOperation>(std::move(step));
        const std::string line = req.matches[1];
        if (!lines.Submit(line, op))
            throw Elsewhere(line);
        op->Wait(bound);
        AnswerOperation(res, *op);
    }

    store::Store& Store() {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (!store) {
            try {
                store = store::Open(site.store);
            } catch (const store::Failure& e) {
                throw Refusal{503, "store_unavailable", e.what()};
            }
        }
        return *store;
    }
    // The hosts' rows of a store the site's hosts share; null on SQLite.
    store::Site* Site() {
        store::Store& st = Store();
        std::lock_guard<std::mutex> lock(storeMutex);
        if (std::string(st.Engine()) != "postgresql")
            return nullptr;
        if (!siteRows)
            siteRows = std::make_unique<store::Site>(site.store);
        return siteRows.get();
    }

    // The refusal for an operation on a line this host does not hold: 409
    // naming the hosts that hold it and their APIs (the client asks there,
    // with that host's token), or 404 when no host does.
    Refusal Elsewhere(const std::string& line) {
        store::Site* shared = Site();
        const auto holders =
            shared ? service::HostsHolding(line, site.host, Store().States(), shared->Hosts())
                   : std::vector<store::HostRow>{};
        if (holders.empty())
            return {404, "no_such_line", "the site has no line \"" + line + "\""};
        std::string names;
        for (const auto& h : holders)
            names += (names.empty() ? "" : ", ") + h.name +
                     (h.api.empty() ? " (without an API)" : " at " + h.api);
        return {409,
                "line_on_another_host",
                "the line \"" + line + "\" is held by another host of the site: ask " + names,
                {{"hosts", service::HostsJson(holders, std::chrono::system_clock::now())}}};
    }

    // A store that failed is opened again by the next request.
    void StoreFailed() {
        std::lock_guard<std::mutex> lock(storeMutex);
        siteRows.reset();
        store.reset();
    }

    bool HasToken(const httplib::Request& req) const {
        const std::string auth = req.get_header_value("Authorization");
        static const std::string kBearer = "Bearer ";
        return auth.rfind(kBearer, 0) == 0 && SameToken(auth.substr(kBearer.size()), token);
    }

    // Reads need the token from beyond the loopback, and from a page that
    // names another host (a name rebound to this machine by a foreign site).
    void MayRead(const httplib::Request& req) const {
        if (HasToken(req))
            return;
        if (!service::IsLoopback(req.remote_addr))
            throw Refusal{401, "token_required", "reads from beyond this machine need the token"};
        if (!service::IsLoopback(HostPart(req.get_header_value("Host"))))
            throw Refusal{401, "token_required", "a request for another host name needs the token"};
    }
    void MayChange(const httplib::Request& req) const {
        if (!HasToken(req))
            throw Refusal{401, "token_required",
                          "a change needs the service's token (Authorization: Bearer ...)"};
    }

    // Runs `serve`, answering its refusal or the store's failure as JSON.
    template <class F> auto Guarded(F serve) {
        return [this, serve](const httplib::Request& req, httplib::Response& res) {
            try {
                serve(req, res);
            } catch (const Refusal& r) {
                Refuse(res, r);
            } catch (const store::Failure& e) {
                StoreFailed();
                Refuse(res, {503, "store_unavailable", e.what()});
            } catch (const std::exception& e) {
                Refuse(res, {500, "internal", e.what()});
            }
        };
    }

    // What the store holds of the time after `from` up to `upTo` (ids as
    // times): transits, decisions and states, as events, oldest first.
    std::string Stored(std::int64_t from, std::int64_t upTo);
    void Routes();
    void Events(const httplib::Request& req, httplib::Response& res);
};

void ApiServer::State::Routes() {
    httplib::Server& s = *server;
    s.Get("/api/v1/status", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              store::Store& st = Store();
              const auto now = std::chrono::system_clock::now();
              auto states = st.States();
              auto summaries = st.Summaries(store::StartOfLocalDay(now));
              service::LeaveOutRetired(states, summaries);
              // Every host of a shared store, and what is known of its lines.
              std::vector<store::HostRow> hosts;
              if (store::Site* shared = Site())
                  hosts = shared->Hosts();
              service::MarkSilentHosts(states, hosts, now);
              Json(res, 200,
                   {{"host", site.host},
                    {"engine", st.Engine()},
                    {"hosts", service::HostsJson(hosts, now)},
                    {"lines", service::StatusJson(states, summaries)}});
          }));
    s.Get("/api/v1/transits", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              Page<store::TransitRow>(
                  req, res, "transits", service::TransitCsvHeader(),
                  [this](const store::RowWindow& window, const auto& each) {
                      Store().Transits(window, each);
                  },
                  [this](const store::TransitRow& r) {
                      return service::TransitCsv(r, site.clock.zone);
                  },
                  [this](const store::TransitRow& r) {
                      return ordered_json::parse(service::TransitJsonLine(r, site.clock.zone));
                  });
          }));
    s.Get("/api/v1/decisions", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              Page<store::DecisionRow>(
                  req, res, "decisions", service::DecisionCsvHeader(),
                  [this](const store::RowWindow& window, const auto& each) {
                      Store().Decisions(window, each);
                  },
                  service::DecisionCsv, service::DecisionJson);
          }));
    s.Get("/api/v1/allow", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              const auto cards = Store().Cards();
              ordered_json list = ordered_json::array();
              for (const auto& c : cards)
                  list.push_back(service::CardJson(c));
              Json(res, 200, {{"cards", list}});
          }));
    s.Post("/api/v1/allow", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               MayChange(req);
               const store::AllowedCard card = CardFrom(ParseBody(req), std::nullopt);
               store::Store& st = Store();
               if (st.FindCard(card.code))
                   throw Refusal{409, "card_listed",
                                 "card " + std::to_string(card.code) +
                                     " is listed already (PUT changes it)"};
               st.PutCards({card}, false);
               Json(res, 201, service::CardJson(card));
           }));
    s.Put(R"(/api/v1/allow/(-?\d+))",
          Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayChange(req);
              const store::AllowedCard card = CardFrom(ParseBody(req), CodeOf(req));
              Store().PutCards({card}, false);
              Json(res, 200, service::CardJson(card));
          }));
    s.Delete(R"(/api/v1/allow/(-?\d+))",
             Guarded([this](const httplib::Request& req, httplib::Response& res) {
                 MayChange(req);
                 const std::int64_t code = CodeOf(req);
                 if (!Store().RemoveCard(code))
                     throw Refusal{404, "card_not_listed",
                                   "card " + std::to_string(code) + " is not listed"};
                 Json(res, 200, {{"removed", code}});
             }));
    s.Post("/api/v1/allow/import",
           Guarded([this](const httplib::Request& req, httplib::Response& res) {
               MayChange(req);
               if (req.get_header_value("Content-Type").rfind("text/csv", 0) != 0)
                   throw Refusal{415, "bad_content_type", "the body must be text/csv"};
               const std::string replace =
                   req.has_param("replace") ? req.get_param_value("replace") : "false";
               if (replace != "true" && replace != "false")
                   throw Refusal{400, "bad_flag", "replace: expected true or false"};
               std::vector<store::AllowedCard> cards;
               try {
                   cards = service::ParseAllowCsv(req.body, "import");
               } catch (const px3700::service::UsageError& e) {
                   throw Refusal{400, "bad_csv", e.what()};
               }
               Store().PutCards(cards, replace == "true");
               Json(res, 200, {{"imported", cards.size()}, {"replaced", replace == "true"}});
           }));
    s.Get("/api/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
        try {
            MayRead(req);
            Events(req, res);
        } catch (const Refusal& r) {
            Refuse(res, r);
        }
    });
    // The console: its own files only, nothing from elsewhere.
    const auto console = [](const char* text, const char* type) {
        return [text, type](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                           "frame-ancestors 'none'");
            res.set_header("Cache-Control", "no-cache");
            res.set_content(text, type);
        };
    };
    s.Get("/", console(kConsoleHtml, "text/html; charset=utf-8"));
    s.Get("/console.js", console(kConsoleJs, "text/javascript; charset=utf-8"));
    // Terminal operations, on the line's thread between rounds.
    const std::string terminal = R"(/api/v1/lines/([^/]+)/terminals/(\d{1,3}))";
    s.Get(terminal + "/cards", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              Operate(req, res, CardWalk(bus, req.matches[1], std::stoi(req.matches[2])),
                      kWalkBound);
          }));
    s.Get(terminal + "/memory",
          Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              const int t = std::stoi(req.matches[2]);
              Operate(
                  req, res,
                  [t](host::Line& line, ordered_json& result, std::string& error) {
                      const auto mem = host::ReadMemoryConfig(line, t);
                      if (!mem) {
                          Failed(result, error, wire::commands::kMemoryRead, mem.error());
                          return true;
                      }
                      const auto& m = mem.value();
                      const int values[] = {m.FMC, m.MAC, m.LFN, m.NCR, m.CMN, m.CMX,
                                            m.NBN, m.NMP, m.NFA, m.RMS, m.MCA, m.MCR};
                      for (std::size_t i = 0; i < wire::kMemoryFields.size(); ++i)
                          result[wire::kMemoryFields[i]] = values[i];
                      return true;
                  },
                  kOperationBound);
          }));
    s.Post(terminal + "/exchange",
           Guarded([this](const httplib::Request& req, httplib::Response& res) {
               MayChange(req);
               const ordered_json body = ParseBody(req);
               if (!body.contains("command") || !body["command"].is_string())
                   throw Refusal{400, "bad_command", "command: expected a text"};
               const auto latin1 =
                   px3700::service::Utf8ToLatin1(body["command"].get<std::string>());
               if (!latin1)
                   throw Refusal{400, "bad_command", "command: not Latin-1"};
               const std::string command = *latin1;
               const int t = std::stoi(req.matches[2]);
               Operate(
                   req, res,
                   [t, command](host::Line& line, ordered_json& result, std::string& error) {
                       const auto reply = line.Exchange(t, command);
                       if (!reply) {
                           Failed(result, error, command.c_str(), reply.error());
                           return true;
                       }
                       result = {{"terminal", t},
                                 {"reply", px3700::service::ReplyText(reply.value().view())}};
                       return true;
                   },
                   kOperationBound);
           }));
    AddTerminalRoutes(
        s, terminal,
        {[this](const httplib::Request& req) { MayRead(req); },
         [this](const httplib::Request& req) { MayChange(req); },
         [this](const httplib::Request& req, httplib::Response& res,
                service::LineOperation::CodedStep step,
                std::chrono::milliseconds bound) { Operate(req, res, std::move(step), bound); },
         [this](httplib::Server::Handler h) { return Guarded(std::move(h)); }, site.clock.zone});
    s.Get("/metrics", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              MayRead(req);
              res.set_content(metrics.Text(), "text/plain; version=0.0.4; charset=utf-8");
          }));
    // No CORS: a preflight is never granted, so a foreign page can send no
    // request with the token's header.
    s.Options(".*", [](const httplib::Request&, httplib::Response& res) {
        Refuse(res, {405, "method_not_allowed", "this server grants no cross-origin requests"});
    });
}

void ApiServer::State::Events(const httplib::Request& req, httplib::Response& res) {
    if (eventClients.fetch_add(1) >= site.http.maxEventClients) {
        eventClients.fetch_sub(1);
        throw Refusal{503, "too_many_event_clients",
                      "at most " + std::to_string(site.http.maxEventClients) +
                          " clients follow the events at once"};
    }
    metrics.EventClients(1);
    // Where the client left off: events after its last id from the window;
    // when the window no longer reaches back there, what the store still
    // holds of that time first (transits, decisions, states).
    std::int64_t last = bus.LastId();
    std::optional<std::int64_t> from;
    const std::string lastId = req.get_header_value("Last-Event-ID");
    if (!lastId.empty()) {
        long long n = 0;
        const auto [end, ec] = std::from_chars(lastId.data(), lastId.data() + lastId.size(), n);
        if (ec == std::errc() && end == lastId.data() + lastId.size() && n >= 0)
            from = n;
    }
    res.set_header("Cache-Control", "no-store");
    auto cursor = std::make_shared<std::int64_t>(from ? *from : last);
    auto replay = std::make_shared<bool>(from.has_value());
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, replay](std::size_t, httplib::DataSink& sink) {
            if (stopping)
                return false;
            if (*replay) {
                *replay = false;
                std::int64_t missed = 0;
                bus.After(*cursor, std::chrono::milliseconds(0), &missed);
                if (missed > *cursor) {
                    try {
                        std::string out = Stored(*cursor, missed);
                        if (!out.empty() && !sink.write(out.data(), out.size()))
                            return false;
                        *cursor = missed;
                    } catch (const std::exception&) {
                        StoreFailed();
                    }
                }
            }
            const auto events = bus.After(*cursor, kKeepAlive);
            if (stopping)
                return false;
            std::string out;
            for (const auto& e : events) {
                out += EventText(e);
                *cursor = e.id;
            }
            if (out.empty())
                out = ": still here\n\n";
            return sink.write(out.data(), out.size());
        },
        [this](bool) {
            eventClients.fetch_sub(1);
            metrics.EventClients(-1);
        });
}

std::string ApiServer::State::Stored(std::int64_t from, std::int64_t upTo) {
    const Time since = Time(std::chrono::microseconds(from + 1));
    const Time until = Time(std::chrono::microseconds(upTo + 1));
    std::vector<service::SiteEvent> events;
    store::Store& st = Store();
    st.Transits(since, until, [&](const store::TransitRow& r) {
        events.push_back({Micros(r.received),
                          "transit_stored",
                          r.received,
                          {{"host", r.host},
                           {"line", r.line},
                           {"terminal", r.terminal},
                           {"transit", ordered_json::parse(service::TransitJsonLine(r))}}});
    });
    st.Decisions(since, until, [&](const store::DecisionRow& d) {
        const bool admitted = d.outcome == store::Outcome::admitted;
        events.push_back({Micros(d.decided),
                          "card_decided",
                          d.decided,
                          {{"host", d.host},
                           {"line", d.line},
                           {"terminal", d.terminal},
                           {"card", service::CardText(d.card)},
                           {"admitted", admitted},
                           {"reason", store::ToText(d.outcome)}}});
    });
    for (const store::StateRow& r : st.States()) {
        if (r.since < since || r.since >= until)
            continue;
        ordered_json data = {{"host", r.host}, {"line", r.line}};
        const bool line = r.terminal == store::kLineItself;
        if (!line)
            data["terminal"] = r.terminal;
        if (!r.detail.empty())
            data["detail"] = r.detail;
        events.push_back(
            {Micros(r.since),
             line ? (r.up ? "line_back" : "line_lost") : (r.up ? "terminal_up" : "terminal_down"),
             r.since, data});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    std::string out;
    for (const auto& e : events)
        out += EventText(e);
    return out;
}

ApiServer::ApiServer(const service::SiteConfig& site, service::EventBus& bus,
                     service::Metrics& metrics, service::LineDirectory& lines, service::Log& log)
    : state_(std::make_unique<State>(site, bus, metrics, lines, log)) {
    State& st = *state_;
    const service::HttpConfig& http = site.http;
    st.token = LoadOrCreateToken(http.tokenFile);
    if (!http.certificate.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(http.certificate.c_str(), http.key.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("the certificate " + http.certificate + " or its key " +
                                     http.key + " cannot be loaded");
        st.server = std::move(tls);
    } else {
        st.server = std::make_unique<httplib::Server>();
    }
    httplib::Server& s = *st.server;
    const auto threads = static_cast<std::size_t>(http.maxConnections);
    s.new_task_queue = [threads] { return new BoundedPool(threads); };
    s.set_payload_max_length(http.maxBodyBytes);
    s.set_read_timeout(kReadTimeoutSeconds, 0);
    s.set_write_timeout(kReadTimeoutSeconds, 0);
    // An idle kept-alive connection holds a thread, and a stop waits for it.
    s.set_keep_alive_timeout(2);
    // The library listens with a backlog of 5: a burst of clients (a hundred
    // consoles reading the status in one second) overflows it, and a
    // connection the system took but the server never accepted waits out its
    // client's time-out. The socket bound is listened on again below, with
    // the system's own bound.
    int listening = -1;
    s.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.headers.size() > kMostHeaders) {
            Refuse(res, {431, "too_many_headers",
                         "at most " + std::to_string(kMostHeaders) + " headers"});
            return httplib::Server::HandlerResponse::Handled;
        }
        // Nothing of the service is shown in a frame of another site.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty())
            return;
        static const std::map<int, std::pair<const char*, const char*>> kKnown = {
            {400, {"bad_request", "the request could not be read"}},
            {404, {"not_found", "no such resource"}},
            {405, {"method_not_allowed", "the resource does not take this method"}},
            {413, {"body_too_large", "the request's body is larger than the server takes"}},
            {414, {"uri_too_long", "the request's address is too long"}},
        };
        const auto known = kKnown.find(res.status);
        Refuse(res, {res.status, known != kKnown.end() ? known->second.first : "error",
                     known != kKnown.end() ? known->second.second : "the request failed"});
    });
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            Refuse(res, {500, "internal", "the request failed"});
        });
    st.Routes();
    if (http.port == 0) {
        st.port = s.bind_to_any_port(http.host);
        if (st.port < 0)
            throw std::runtime_error("cannot listen on " + http.host);
    } else if (s.bind_to_port(http.host, http.port)) {
        st.port = http.port;
    } else {
        throw std::runtime_error("cannot listen on " + http.host + ":" + std::to_string(http.port) +
                                 " (in use, or not an address of this machine)");
    }
    s.set_socket_options(httplib::default_socket_options);
    if (listening >= 0)
        ::listen(listening, SOMAXCONN);
    st.thread = std::thread([&s] { s.listen_after_bind(); });
    log.Event("api_listening", {{"address", http.host},
                                {"port", st.port},
                                {"tls", !http.certificate.empty()},
                                {"token_file", http.tokenFile}});
    // Where the program finds this service when it holds the port it asks
    // for: without the record, the program is sent here with --service only.
    try {
        const std::string certificate =
            http.certificate.empty()
                ? ""
                : std::filesystem::absolute(http.certificate).lexically_normal().string();
        service::WriteServiceRecord({::getpid(), ClientUrl(http, st.port), site.host, site.file,
                                     http.tokenFile, certificate});
    } catch (const std::exception& e) {
        log.Event("api_record_failed", {{"error", e.what()}});
    }
}

ApiServer::~ApiServer() {
    service::RemoveServiceRecord(::getpid());
    state_->stopping = true;
    state_->bus.Close();
    state_->server->stop();
    if (state_->thread.joinable())
        state_->thread.join();
}

int ApiServer::Port() const {
    return state_->port;
}

std::string ApiServer::Address() const {
    const service::HttpConfig& http = state_->site.http;
    // Listening on every address: the others reach it by the machine's name.
    return UrlOf(http, OnEveryAddress(http) ? service::MachineName() : http.host, state_->port);
}

std::unique_ptr<service::Companion> StartApi(const service::SiteConfig& site,
                                             service::EventBus& bus, service::Metrics& metrics,
                                             service::LineDirectory& lines, service::Log& log) {
    if (!site.http.enabled)
        return nullptr;
    return std::make_unique<ApiServer>(site, bus, metrics, lines, log);
}

} // namespace px3700::api
