// Reading and checking a site's configuration.
#include "px3700/service/SiteConfig.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "px3700/service/AllowList.h"
#include "px3700/service/Csv.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Limits.h"

namespace px3700::service {

namespace {

namespace wire = px3700::wire;
using nlohmann::json;
using std::chrono::milliseconds;

// A pause longer than a day between rounds or before a retry is a typing error.
constexpr long long kMaxMs = 24LL * 3600 * 1000;
// A service process holds no more lines than this (one thread each).
constexpr std::size_t kMaxLines = 64;
constexpr std::size_t kMaxDepth = 16;
// A kept allow list older than a year is a typing error.
constexpr long long kMaxKeptHours = 366LL * 24;

class Checker {
public:
    explicit Checker(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void Fail(const std::string& path, const std::string& why) const {
        throw ConfigError(file_ + ": " + (path.empty() ? "/" : path) + ": " + why);
    }

    // Every key of the object is one of `known`.
    void Keys(const json& object, const std::string& path, std::set<std::string> known) const {
        if (!object.is_object())
            Fail(path, "expected an object");
        for (const auto& item : object.items())
            if (!known.count(item.key()))
                Fail(path + "/" + item.key(), "unknown key");
    }

    std::string Text(const json& value, const std::string& path, bool allowEmpty) const {
        if (!value.is_string())
            Fail(path, "expected a text");
        std::string text = value.get<std::string>();
        if (!allowEmpty && text.empty())
            Fail(path, "may not be empty");
        return text;
    }

    long long Integer(const json& value, const std::string& path, long long low,
                      long long high) const {
        if (!value.is_number_integer())
            Fail(path, "expected a whole number");
        const long long n =
            value.is_number_unsigned()
                ? static_cast<long long>(std::min<std::uint64_t>(
                      value.get<std::uint64_t>(), static_cast<std::uint64_t>(high) + 1))
                : value.get<long long>();
        // The number as written: one past a long long's range is not cut down.
        if (n < low || n > high)
            Fail(path, value.dump() + " is outside " + std::to_string(low) + " to " +
                           std::to_string(high));
        return n;
    }

    milliseconds Ms(const json& object, const char* key, const std::string& path,
                    milliseconds fallback, long long low) const {
        if (!object.contains(key))
            return fallback;
        return milliseconds(Integer(object[key], path + "/" + key, low, kMaxMs));
    }

private:
    std::string file_;
};

// Follows the parser's events to find a key given twice in one object, which
// JSON parsers take in different ways (this one would keep the last): throws
// Twice with the key's JSON path.
class KeyWatch {
public:
    struct Twice {
        std::string path;
    };

    void Seen(json::parse_event_t event, const json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            open_.push_back({event == json::parse_event_t::object_start, {}, {}, 0});
            break;
        case json::parse_event_t::key: {
            Level& level = open_.back();
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second)
                throw Twice{Path()};
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            open_.pop_back();
            Next();
            break;
        case json::parse_event_t::value:
            Next();
            break;
        }
    }

private:
    struct Level {
        bool object;
        std::set<std::string> keys;
        std::string key;   // an object's key under way
        std::size_t index; // an array's element under way
    };

    // One element of an array is done: the next begins.
    void Next() {
        if (!open_.empty() && !open_.back().object)
            ++open_.back().index;
    }
    std::string Path() const {
        std::string path;
        for (const Level& l : open_)
            path += "/" + (l.object ? l.key : std::to_string(l.index));
        return path;
    }

    std::vector<Level> open_;
};

// "HH:MM" as minutes after midnight.
std::optional<int> DayMinute(const std::string& text) {
    if (text.size() != 5 || text[2] != ':')
        return std::nullopt;
    for (int i : {0, 1, 3, 4})
        if (text[static_cast<std::size_t>(i)] < '0' || text[static_cast<std::size_t>(i)] > '9')
            return std::nullopt;
    const int hour = (text[0] - '0') * 10 + (text[1] - '0');
    const int minute = (text[3] - '0') * 10 + (text[4] - '0');
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return hour * 60 + minute;
}

} // namespace

std::string PortIdentity(const std::string& port) {
    struct stat st {};
    if (::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "device " + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev));
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(port, error);
    if (!error)
        return "path " + resolved.string();
    return "path " + std::filesystem::path(port).lexically_normal().string();
}

std::string MachineName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

namespace {

LineConfig ParseLine(const Checker& check, const json& j, const std::string& path) {
    check.Keys(j, path,
               {"name", "port", "terminals", "interval_ms", "reply_timeout_ms",
                "inter_byte_timeout_ms", "backoff_first_ms", "backoff_max_ms", "trace_file",
                "capture_file", "rs485"});
    LineConfig line;
    for (const char* key : {"name", "port", "terminals"})
        if (!j.contains(key))
            check.Fail(path + "/" + key, "missing");
    line.name = check.Text(j["name"], path + "/name", false);
    line.port = check.Text(j["port"], path + "/port", false);
    const json& terminals = j["terminals"];
    if (!terminals.is_array() || terminals.empty())
        check.Fail(path + "/terminals", "expected a list of terminal numbers");
    std::set<int> seen;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        const std::string at = path + "/terminals/" + std::to_string(i);
        const int n = static_cast<int>(
            check.Integer(terminals[i], at, wire::kMinTerminal, wire::kMaxTerminal));
        if (!seen.insert(n).second)
            check.Fail(at, "terminal " + std::to_string(n) + " is listed twice");
        line.terminals.push_back(n);
    }
    line.interval = check.Ms(j, "interval_ms", path, line.interval, 0);
    line.replyTimeout = check.Ms(j, "reply_timeout_ms", path, line.replyTimeout, 0);
    line.interByteTimeout = check.Ms(j, "inter_byte_timeout_ms", path, line.interByteTimeout, 0);
    line.backoffFirst = check.Ms(j, "backoff_first_ms", path, line.backoffFirst, 1);
    line.backoffMax = check.Ms(j, "backoff_max_ms", path, line.backoffMax, 1);
    if (line.backoffMax < line.backoffFirst)
        check.Fail(path + "/backoff_max_ms", "is shorter than backoff_first_ms");
    if (j.contains("trace_file"))
        line.traceFile = check.Text(j["trace_file"], path + "/trace_file", false);
    if (j.contains("capture_file"))
        line.captureFile = check.Text(j["capture_file"], path + "/capture_file", false);
    if (j.contains("rs485")) {
        // true, false, or the delays (which ask for the mode).
        const json& mode = j["rs485"];
        const std::string at = path + "/rs485";
        if (mode.is_boolean()) {
            line.rs485.enabled = mode.get<bool>();
        } else {
            check.Keys(mode, at, {"delay_before_ms", "delay_after_ms"});
            line.rs485.enabled = true;
            for (const auto& [key, value] :
                 {std::pair{"delay_before_ms", &line.rs485.delayBeforeSendMs},
                  std::pair{"delay_after_ms", &line.rs485.delayAfterSendMs}})
                if (mode.contains(key))
                    *value = static_cast<std::uint32_t>(
                        check.Integer(mode[key], at + "/" + key, 0, kMaxRs485DelayMs));
        }
    }
    return line;
}

} // namespace

bool operator==(const LineConfig& a, const LineConfig& b) {
    return a.name == b.name && a.port == b.port && a.terminals == b.terminals &&
           a.interval == b.interval && a.replyTimeout == b.replyTimeout &&
           a.interByteTimeout == b.interByteTimeout && a.backoffFirst == b.backoffFirst &&
           a.backoffMax == b.backoffMax && a.traceFile == b.traceFile &&
           a.captureFile == b.captureFile && a.rs485 == b.rs485;
}

std::string DefaultServiceStore() {
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state && *state) {
        std::string first(state);
        first = first.substr(0, first.find(':')); // systemd lists several with ':'
        return first + "/px3700.db";
    }
    return "px3700.db";
}

bool operator==(const HttpConfig& a, const HttpConfig& b) {
    return a.enabled == b.enabled && a.host == b.host && a.port == b.port &&
           a.certificate == b.certificate && a.key == b.key && a.tokenFile == b.tokenFile &&
           a.maxBodyBytes == b.maxBodyBytes && a.maxConnections == b.maxConnections &&
           a.maxEventClients == b.maxEventClients;
}

bool IsLoopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address == "[::1]" ||
           address.rfind("127.", 0) == 0 || address.rfind("::ffff:127.", 0) == 0;
}

std::string DefaultTokenFile() {
    const std::string store = DefaultServiceStore();
    const auto slash = store.rfind('/');
    return (slash == std::string::npos ? std::string() : store.substr(0, slash + 1)) + "api-token";
}

namespace {

// A request served at once holds a thread; a live-feed client holds one for
// as long as it follows.
constexpr long long kMostConnections = 1024;

HttpConfig ParseHttp(const Checker& check, const json& h) {
    check.Keys(h, "/http",
               {"listen", "certificate", "key", "token_file", "max_body_bytes", "max_connections",
                "max_event_clients"});
    HttpConfig http;
    http.enabled = true;
    if (h.contains("listen")) {
        const std::string listen = check.Text(h["listen"], "/http/listen", false);
        const auto colon = listen.rfind(':');
        if (colon == std::string::npos || colon == 0)
            check.Fail("/http/listen", "expected ADDRESS:PORT");
        http.host = listen.substr(0, colon);
        if (http.host.size() > 2 && http.host.front() == '[' && http.host.back() == ']')
            http.host = http.host.substr(1, http.host.size() - 2);
        const std::string port = listen.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
            check.Fail("/http/listen", "the port \"" + port + "\" is not 0 to 65535");
        http.port = std::stoi(port);
    }
    if (h.contains("certificate"))
        http.certificate = check.Text(h["certificate"], "/http/certificate", false);
    if (h.contains("key"))
        http.key = check.Text(h["key"], "/http/key", false);
    if (http.certificate.empty() != http.key.empty())
        check.Fail("/http", "a certificate needs its key, and a key its certificate");
    // Beyond this machine the token travels on the network: never in the clear.
    if (!IsLoopback(http.host) && http.certificate.empty())
        check.Fail("/http/listen", "listening beyond the loopback needs a certificate and key");
    http.tokenFile = h.contains("token_file")
                         ? check.Text(h["token_file"], "/http/token_file", false)
                         : DefaultTokenFile();
    if (h.contains("max_body_bytes"))
        http.maxBodyBytes = static_cast<std::size_t>(
            check.Integer(h["max_body_bytes"], "/http/max_body_bytes", 1024, 64LL << 20));
    if (h.contains("max_connections"))
        http.maxConnections = static_cast<int>(
            check.Integer(h["max_connections"], "/http/max_connections", 2, kMostConnections));
    if (h.contains("max_event_clients"))
        http.maxEventClients = static_cast<int>(
            check.Integer(h["max_event_clients"], "/http/max_event_clients", 0, kMostConnections));
    // Followers must leave threads for the requests of the console and scripts.
    if (http.maxEventClients > http.maxConnections - 1)
        check.Fail("/http/max_event_clients", "must leave a connection for requests (at most " +
                                                  std::to_string(http.maxConnections - 1) + ")");
    return http;
}

} // namespace

SiteConfig ParseSiteConfig(const std::string& text, const std::string& file) {
    const Checker check(file);
    json j;
    // Deeper nesting than a configuration has is refused before it costs stack.
    std::size_t depth = 0, deepest = 0;
    KeyWatch keys;
    auto limit = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
            deepest = std::max(deepest, ++depth);
        else if (event == json::parse_event_t::object_end ||
                 event == json::parse_event_t::array_end)
            --depth;
        if (deepest <= kMaxDepth)
            keys.Seen(event, parsed);
        return deepest <= kMaxDepth;
    };
    try {
        j = json::parse(text, limit);
    } catch (const json::exception& e) {
        if (deepest > kMaxDepth)
            check.Fail("", "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        throw ConfigError(file + ": not JSON: " + e.what());
    } catch (const KeyWatch::Twice& twice) {
        check.Fail(twice.path, "given twice in one object");
    }
    if (j.is_discarded() || deepest > kMaxDepth)
        check.Fail("", "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    check.Keys(j, "",
               {"host", "store", "refuse_message", "transits_file", "kept_allow_list_hours",
                "clock", "http", "lines"});

    SiteConfig site;
    site.host = j.contains("host") ? check.Text(j["host"], "/host", false) : MachineName();
    site.store =
        j.contains("store") ? check.Text(j["store"], "/store", false) : DefaultServiceStore();
    if (j.contains("refuse_message")) {
        site.refuseMessage = check.Text(j["refuse_message"], "/refuse_message", true);
        try {
            px3700::service::RefusalMessage(site.refuseMessage, "refuse_message");
        } catch (const px3700::service::UsageError& e) {
            check.Fail("/refuse_message", e.what());
        }
    }
    if (j.contains("transits_file"))
        site.transitsFile = check.Text(j["transits_file"], "/transits_file", false);
    if (j.contains("kept_allow_list_hours"))
        site.keptAllowList = std::chrono::hours(
            check.Integer(j["kept_allow_list_hours"], "/kept_allow_list_hours", 0, kMaxKeptHours));
    if (j.contains("clock")) {
        const json& c = j["clock"];
        check.Keys(c, "/clock", {"set_at_start", "daily_at"});
        if (c.contains("set_at_start")) {
            if (!c["set_at_start"].is_boolean())
                check.Fail("/clock/set_at_start", "expected true or false");
            site.clock.setAtStart = c["set_at_start"].get<bool>();
        }
        if (c.contains("daily_at")) {
            site.clock.dailyAtMinute =
                DayMinute(check.Text(c["daily_at"], "/clock/daily_at", false));
            if (!site.clock.dailyAtMinute)
                check.Fail("/clock/daily_at", "expected a time of day HH:MM, 00:00 to 23:59");
        }
    }
    if (j.contains("http"))
        site.http = ParseHttp(check, j["http"]);
    if (!j.contains("lines") || !j["lines"].is_array() || j["lines"].empty())
        check.Fail("/lines", "expected a list of one line or more");
    const json& lines = j["lines"];
    if (lines.size() > kMaxLines)
        check.Fail("/lines", "more than " + std::to_string(kMaxLines) + " lines");
    std::set<std::string> names;
    std::map<std::string, std::string> ports; // identity: the port as first written
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string path = "/lines/" + std::to_string(i);
        LineConfig line = ParseLine(check, lines[i], path);
        if (!names.insert(line.name).second)
            check.Fail(path + "/name", "another line is named \"" + line.name + "\"");
        const auto [other, added] = ports.emplace(PortIdentity(line.port), line.port);
        if (!added)
            check.Fail(path + "/port",
                       "another line uses " + line.port +
                           (other->second == line.port ? "" : " (as " + other->second + ")"));
        site.lines.push_back(std::move(line));
    }
    return site;
}

SiteConfig LoadSiteConfig(const std::string& path) {
    std::string text;
    try {
        text = px3700::service::ReadWholeFile(path, "--config");
    } catch (const px3700::service::UsageError& e) {
        throw ConfigError(e.what());
    }
    if (text.size() > kMaxConfigBytes)
        throw ConfigError(path + ": larger than " + std::to_string(kMaxConfigBytes) +
                          " bytes: not a configuration");
    SiteConfig site = ParseSiteConfig(text, path);
    std::error_code error;
    site.file = std::filesystem::absolute(path, error).lexically_normal().string();
    return site;
}

} // namespace px3700::service
