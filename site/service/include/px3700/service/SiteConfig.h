// The site's configuration for `px3700 serve`: its lines, the store, the text
// of a refusal and the clock policy, read from a JSON file and checked whole
// before anything starts.
//
//   {
//     "host": "gate-1",                        (default: the machine's name)
//     "store": "/var/lib/px3700/px3700.db",    (or postgresql://...; default below)
//     "refuse_message": "Not allowed",
//     "transits_file": "transits.jsonl",       (optional: JSON lines beside the store)
//     "kept_allow_list_hours": 24,             (cards decided while the store is down)
//     "clock": {"set_at_start": true, "daily_at": "03:00"},
//     "http": {"listen": "127.0.0.1:8080",     (optional: the service's API)
//              "certificate": "site.crt", "key": "site.key",  (needed beyond the loopback)
//              "token_file": "api-token",      (default: beside the default store)
//              "max_body_bytes": 1048576, "max_connections": 32, "max_event_clients": 16},
//     "lines": [
//       {"name": "front", "port": "/dev/ttyUSB0", "terminals": [1, 2],
//        "interval_ms": 0, "reply_timeout_ms": 0, "inter_byte_timeout_ms": 0,
//        "backoff_first_ms": 1000, "backoff_max_ms": 30000,
//        "trace_file": "front.trace", "capture_file": "front.pcap",   (optional)
//        "rs485": {"delay_before_ms": 0, "delay_after_ms": 0}}        (optional; or true)
//     ]
//   }
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "px3700/service/Rs485.h"

namespace px3700::service {

// A configuration that cannot be used. what() is "FILE: /json/path: why".
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LineConfig {
    std::string name; // names the line in the store, the log and the status
    std::string port;
    std::vector<int> terminals;
    std::chrono::milliseconds interval{0};         // least time between two polls of a terminal
    std::chrono::milliseconds replyTimeout{0};     // 0: derived from the line's speed
    std::chrono::milliseconds interByteTimeout{0}; // 0: derived
    std::chrono::milliseconds backoffFirst{1000};
    std::chrono::milliseconds backoffMax{30000};
    std::string traceFile;   // the serial trace of the line, appended; empty: none
    std::string captureFile; // the line's frames in a pcap file; empty: none
    Rs485Config rs485;       // the port's RS-485 mode, put on it after the open

    friend bool operator==(const LineConfig& a, const LineConfig& b);
    friend bool operator!=(const LineConfig& a, const LineConfig& b) { return !(a == b); }
};

struct ClockPolicy {
    bool setAtStart = false;
    // Minutes after local midnight at which every terminal's clock is set each
    // day; empty: never.
    std::optional<int> dailyAtMinute;

    friend bool operator==(const ClockPolicy& a, const ClockPolicy& b) {
        return a.setAtStart == b.setAtStart && a.dailyAtMinute == b.dailyAtMinute;
    }
};

// The service's API: none unless the configuration has "http".
struct HttpConfig {
    bool enabled = false;
    std::string host = "127.0.0.1"; // where it listens; the loopback unless configured
    int port = 8080;                // 0: any free port (the log says which)
    std::string certificate;        // PEM files: HTTPS; required beyond the loopback
    std::string key;
    std::string tokenFile;
    std::size_t maxBodyBytes = 1 << 20;
    int maxConnections = 32;  // served at once; more wait to be accepted
    int maxEventClients = 16; // of those, following the live events

    friend bool operator==(const HttpConfig& a, const HttpConfig& b);
};

// Whether an address to listen on or a peer's is this machine's loopback.
bool IsLoopback(const std::string& address);

// The file of the API's token when the configuration names none: api-token in
// the folder of DefaultServiceStore.
std::string DefaultTokenFile();

struct SiteConfig {
    std::string file; // the configuration's file, absolute (LoadSiteConfig); empty for a text
    std::string host;
    std::string store;
    std::string refuseMessage = "Not allowed"; // UTF-8
    std::string transitsFile;                  // empty: none
    // How long the allow list last read decides cards while the store is down;
    // then every card is refused. 0: refused at once.
    std::chrono::hours keptAllowList{24};
    ClockPolicy clock;
    HttpConfig http;
    std::vector<LineConfig> lines;
};

// The store a service uses when the file names none: px3700.db in the
// folder systemd gives as $STATE_DIRECTORY (its first), else in the working folder.
std::string DefaultServiceStore();

// This machine's name, which marks the rows it stores when no "host" is set.
std::string MachineName();

// What a port is, so that two names of one device are seen as one port: the
// device's number for a device that is there (a symlink, /dev/serial/by-id/...,
// or another spelling of its path), else the path as the system resolves it,
// else the path written plainly ("/dev//ttyS9" is "/dev/ttyS9").
std::string PortIdentity(const std::string& port);

// Parses and checks the text of a configuration; `file` names it in errors.
// Throws ConfigError at the first fault, naming its JSON path
// ("/lines/1/terminals/0"): unknown keys, a key given twice in one object,
// wrong types, terminal numbers outside 0 to 999 or listed twice, two lines of
// one name or one port (one device by any of its names: a symlink, another
// spelling of the path), a refusal
// message that is not Latin-1 or does not fit the verdict, times out of range
// (named as written, even past 64 bits).
SiteConfig ParseSiteConfig(const std::string& text, const std::string& file);

// Reads the file (a regular file of at most kMaxConfigBytes) and parses it.
SiteConfig LoadSiteConfig(const std::string& path);

// A configuration is a few lines of text; anything larger is not one.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

} // namespace px3700::service
