// A site's configuration: what is taken, and every fault named by its JSON path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "px3700/service/SiteConfig.h"
#include "px3700/store/Time.h"

namespace px3700::service {
namespace {

using namespace std::chrono_literals;

// Parses two texts: one that sets nearly every key, and one with only a line's name, port and
// terminals, so both the values read and the defaults filled in are pinned. The second line of the
// first text also leaves out its timings, which shows that defaults are filled per line and not
// copied from its neighbour.
TEST(SiteConfig, TakesAWholeSiteAndFillsTheDefaults) {
    const SiteConfig site = ParseSiteConfig(R"({
        "host": "gate-1", "store": "postgresql://door@db/px3700",
        "refuse_message": "Prohibido el paso", "kept_allow_list_hours": 72,
        "clock": {"set_at_start": true, "daily_at": "03:30"}, "time_zone": "Europe/Vienna",
        "lines": [
          {"name": "front", "port": "/dev/ttyUSB0", "terminals": [1, 2], "interval_ms": 250,
           "reply_timeout_ms": 300, "backoff_first_ms": 500, "backoff_max_ms": 8000},
          {"name": "back", "port": "/dev/ttyUSB1", "terminals": [0, 999]}
        ]})",
                                            "site.json");
    EXPECT_EQ(site.host, "gate-1");
    EXPECT_EQ(site.store, "postgresql://door@db/px3700");
    EXPECT_TRUE(site.clock.setAtStart);
    // The time of day is kept as minutes since midnight, so "03:30" becomes 3 * 60 + 30 = 210.
    EXPECT_EQ(site.clock.dailyAtMinute, 3 * 60 + 30);
    EXPECT_EQ(site.clock.zone.Name(), "Europe/Vienna");
    // A name alone could be stored without its rules being loaded. Vienna is two hours ahead of
    // UTC in June, so 08:15Z must come out as 10:15 with +0200.
    EXPECT_EQ(site.clock.zone.Iso(*store::ParseUserTime("2025-06-02T08:15:00Z")),
              "2025-06-02T10:15:00+0200");
    EXPECT_EQ(site.keptAllowList, 72h);
    // Fatal on a wrong count, because the checks below index both lines.
    ASSERT_EQ(site.lines.size(), 2u);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(site.lines[0].terminals, (std::vector<int>{1, 2}));
    EXPECT_EQ(site.lines[0].interval, 250ms);
    EXPECT_EQ(site.lines[0].replyTimeout, 300ms);
    EXPECT_EQ(site.lines[0].backoffMax, 8000ms);
    EXPECT_EQ(site.lines[1].interval, 0ms) << "rounds back to back unless a site asks";
    EXPECT_EQ(site.lines[1].replyTimeout, 0ms);
    EXPECT_EQ(site.lines[1].backoffFirst, 1000ms);
    EXPECT_NE(site.lines[0], site.lines[1]);

    const SiteConfig bare =
        ParseSiteConfig(R"({"lines": [{"name": "a", "port": "p", "terminals": [1]}]})", "s.json");
    // The default host differs from machine to machine, so only its being filled in can be
    // checked.
    EXPECT_FALSE(bare.host.empty());
    EXPECT_EQ(bare.refuseMessage, "Not allowed");
    EXPECT_FALSE(bare.clock.setAtStart);
    EXPECT_FALSE(bare.clock.dailyAtMinute);
    EXPECT_EQ(bare.clock.zone, store::TimeZone::Host()) << "the host's zone unless a site asks";
    EXPECT_EQ(bare.keptAllowList, 24h);
}

// The API listens only when asked, on the loopback unless told otherwise, and
// beyond it only with HTTPS.
TEST(SiteConfig, TheApiIsOffUnlessAskedAndOnTheLoopbackByDefault) {
    const std::string line = R"({"name": "a", "port": "p", "terminals": [1]})";
    // The same valid line is spliced into each text, so the "http" key is all that differs between
    // the three parses. Without the key the API stays off.
    EXPECT_FALSE(ParseSiteConfig(R"({"lines": [)" + line + "]}", "s.json").http.enabled);
    // An empty object is enough to switch the API on; address and port then come from the defaults
    // checked below.
    const HttpConfig loopback =
        ParseSiteConfig(R"({"lines": [)" + line + R"(], "http": {}})", "s.json").http;
    EXPECT_TRUE(loopback.enabled);
    EXPECT_EQ(loopback.host, "127.0.0.1");
    EXPECT_EQ(loopback.port, 8080);
    EXPECT_TRUE(loopback.certificate.empty());
    // The brackets set the IPv6 address apart from the port and are not kept: "[::]:8443" yields
    // the host "::" and the port 8443. This address reaches beyond the loopback, so the text has
    // to give a certificate and a key to be taken.
    const HttpConfig beyond =
        ParseSiteConfig(R"({"lines": [)" + line +
                            R"(], "http": {"listen": "[::]:8443", "certificate": "c.pem",
                                           "key": "k.pem"}})",
                        "s.json")
            .http;
    EXPECT_EQ(beyond.host, "::");
    EXPECT_EQ(beyond.port, 8443);
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "localhost"})
        EXPECT_TRUE(IsLoopback(address)) << address;
    for (const char* address : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "localhost.example.com"})
        EXPECT_FALSE(IsLoopback(address)) << address;
}

TEST(SiteConfig, TheServicesStoreDefaultsToItsStateDirectory) {
    ::setenv("STATE_DIRECTORY", "/var/lib/px3700:/var/lib/other", 1);
    // The variable may hold several directories separated by colons; the first is used and the
    // rest are ignored.
    EXPECT_EQ(DefaultServiceStore(), "/var/lib/px3700/px3700.db");
    ::unsetenv("STATE_DIRECTORY");
    // With the variable gone the store is a relative path, so it depends on the directory the
    // process runs in.
    EXPECT_EQ(DefaultServiceStore(), "px3700.db");
}

// Runs a table of faulty texts through the parser, each of which must throw a ConfigError whose
// message starts with the file name and the path of the fault. Indices in a path count from zero:
// in "/lines/1/terminals/1" the fault is the second terminal of the second line.
TEST(SiteConfig, EachFaultNamesItsPath) {
    // A valid line, spliced into the cases whose fault lies elsewhere, so that no other fault can
    // be reported first.
    const std::string line = R"({"name": "a", "port": "p", "terminals": [1]})";
    struct Case {
        const char* name;
        // An owned string, since many texts are joined at run time and one is 100000 brackets
        // long.
        std::string text;
        // Only the beginning of the expected message, so a case can leave the end open, as "not
        // JSON: " does for the details that follow.
        const char* message;
    };
    // Some cases guard against quiet misreadings. 18446744073709551615 is 2^64 - 1, which would
    // turn into -1 if squeezed into a signed 64-bit integer, so the message must show it
    // unchanged. 1E400 is beyond the range of a double and is refused as not JSON. A key given
    // twice must be reported, or one of its two values would be lost unnoticed. The 100000 open
    // brackets must meet the depth limit, not exhaust the stack.
    const Case cases[] = {
        {"not JSON", "{", "site.json: not JSON: "},
        {"not an object", "[]", "site.json: /: expected an object"},
        {"unknown key", R"({"lines": [)" + line + R"(], "stor": "x"})",
         "site.json: /stor: unknown key"},
        {"no lines", R"({"lines": []})", "site.json: /lines: expected a list of one line or more"},
        {"line key misspelt",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1], "intervall_ms": 5}]})",
         "site.json: /lines/0/intervall_ms: unknown key"},
        {"port missing", R"({"lines": [{"name": "a", "terminals": [1]}]})",
         "site.json: /lines/0/port: missing"},
        {"unknown time zone", R"({"lines": [)" + line + R"(], "time_zone": "Europe/Viena"})",
         "site.json: /time_zone: \"Europe/Viena\" is no time zone of the zone database"},
        {"time zone as a path", R"({"lines": [)" + line + R"(], "time_zone": "../../etc/passwd"})",
         "site.json: /time_zone: \"../../etc/passwd\" is no time zone"},
        {"time zone not a text", R"({"lines": [)" + line + R"(], "time_zone": 1})",
         "site.json: /time_zone: expected a text"},
        {"terminal too high",
         R"({"lines": [)" + line + R"(, {"name": "b", "port": "q", "terminals": [3, 1000]}]})",
         "site.json: /lines/1/terminals/1: 1000 is outside 0 to 999"},
        {"terminal not a number", R"({"lines": [{"name": "a", "port": "p", "terminals": ["1"]}]})",
         "site.json: /lines/0/terminals/0: expected a whole number"},
        {"terminal twice", R"({"lines": [{"name": "a", "port": "p", "terminals": [4, 4]}]})",
         "site.json: /lines/0/terminals/1: terminal 4 is listed twice"},
        {"one port, two lines",
         R"({"lines": [)" + line + R"(, {"name": "b", "port": "p", "terminals": [1]}]})",
         "site.json: /lines/1/port: another line uses p"},
        {"one name, two lines",
         R"({"lines": [)" + line + R"(, {"name": "a", "port": "q", "terminals": [1]}]})",
         "site.json: /lines/1/name: another line is named \"a\""},
        {"negative interval",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1], "interval_ms": -1}]})",
         "site.json: /lines/0/interval_ms: -1 is outside 0 to 86400000"},
        {"number past 64 bits",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1],
             "interval_ms": 18446744073709551615}]})",
         "site.json: /lines/0/interval_ms: 18446744073709551615 is outside 0 to 86400000"},
        {"key twice at the top", R"({"lines": [)" + line + R"(], "lines": []})",
         "site.json: /lines: given twice in one object"},
        {"key twice in a line",
         R"({"lines": [)" + line + R"(, {"name": "b", "port": "q", "terminals": [1],
             "port": "/dev/ttyS0"}]})",
         "site.json: /lines/1/port: given twice in one object"},
        {"key twice in the clock",
         R"({"clock": {"daily_at": "03:00", "daily_at": "04:00"}, "lines": [)" + line + "]}",
         "site.json: /clock/daily_at: given twice in one object"},
        {"huge number",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1], "interval_ms": 1E400}]})",
         "site.json: not JSON: "},
        {"back-off inverted",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1], "backoff_first_ms": 9000,
             "backoff_max_ms": 10}]})",
         "site.json: /lines/0/backoff_max_ms: is shorter than backoff_first_ms"},
        {"daily time", R"({"lines": [)" + line + R"(], "clock": {"daily_at": "24:00"}})",
         "site.json: /clock/daily_at: expected a time of day HH:MM, 00:00 to 23:59"},
        {"refusal not Latin-1", R"({"lines": [)" + line + R"(], "refuse_message": "\u20ac"})",
         "site.json: /refuse_message: refuse_message: the message is not UTF-8 text of Latin-1"},
        {"kept allow list negative", R"({"lines": [)" + line + R"(], "kept_allow_list_hours": -1})",
         "site.json: /kept_allow_list_hours: -1 is outside 0 to 8784"},
        {"kept allow list in days",
         R"({"lines": [)" + line + R"(], "kept_allow_list_hours": "2 days"})",
         "site.json: /kept_allow_list_hours: expected a whole number"},
        {"nested too deep", std::string(100000, '['), "site.json: /: nested deeper than 16 levels"},
        {"API beyond the loopback in the clear",
         R"({"lines": [)" + line + R"(], "http": {"listen": "0.0.0.0:8080"}})",
         "site.json: /http/listen: listening beyond the loopback needs a certificate and key"},
        {"API certificate without its key",
         R"({"lines": [)" + line + R"(], "http": {"listen": "10.0.0.5:443", "certificate": "c"}})",
         "site.json: /http: a certificate needs its key"},
        {"API port out of range",
         R"({"lines": [)" + line + R"(], "http": {"listen": "127.0.0.1:70000"}})",
         "site.json: /http/listen: the port \"70000\" is not 0 to 65535"},
        {"API address without a port",
         R"({"lines": [)" + line + R"(], "http": {"listen": "localhost"}})",
         "site.json: /http/listen: expected ADDRESS:PORT"},
        {"API followers take every connection",
         R"({"lines": [)" + line + R"(], "http": {"max_connections": 8, "max_event_clients": 8}})",
         "site.json: /http/max_event_clients: must leave a connection for requests"},
        {"RS-485 delay too long",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1],
             "rs485": {"delay_after_ms": 101}}]})",
         "site.json: /lines/0/rs485/delay_after_ms: 101 is outside 0 to 100"},
        {"RS-485 key misspelt",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1],
             "rs485": {"delay_befor_ms": 1}}]})",
         "site.json: /lines/0/rs485/delay_befor_ms: unknown key"},
        {"RS-485 as a text",
         R"({"lines": [{"name": "a", "port": "p", "terminals": [1], "rs485": "on"}]})",
         "site.json: /lines/0/rs485: expected an object"},
    };
    for (const Case& c : cases) {
        try {
            ParseSiteConfig(c.text, "site.json");
            // Reached only when the parser threw nothing. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.name << ": taken";
        } catch (const ConfigError& e) {
            // Searching backwards from position 0 can match only at position 0, so this is a
            // "starts with" test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

// RS-485 per line: off unless asked, true for the mode without delays, the
// delays asking for the mode; a change of it is a change of the line.
TEST(SiteConfig, RS485IsAskedPerLine) {
    const SiteConfig site = ParseSiteConfig(R"({"lines": [
        {"name": "a", "port": "p", "terminals": [1]},
        {"name": "b", "port": "q", "terminals": [1], "rs485": true},
        {"name": "c", "port": "r", "terminals": [1],
         "rs485": {"delay_before_ms": 2, "delay_after_ms": 100}},
        {"name": "d", "port": "s", "terminals": [1], "rs485": false}]})",
                                            "site.json");
    // Fatal on a wrong count, because the checks below index all four lines.
    ASSERT_EQ(site.lines.size(), 4u);
    EXPECT_EQ(site.lines[0].rs485, (Rs485Config{false, 0, 0}));
    EXPECT_EQ(site.lines[1].rs485, (Rs485Config{true, 0, 0}));
    // Giving the delays is enough to turn the mode on. 100 is the longest delay taken; the fault
    // table has 101 refused.
    EXPECT_EQ(site.lines[2].rs485, (Rs485Config{true, 2, 100}));
    // An explicit false gives the same value as leaving the key out.
    EXPECT_EQ(site.lines[3].rs485, (Rs485Config{false, 0, 0}));
    // A copy that differs in one delay by one millisecond, so the comparison fails unless it
    // reaches into the RS-485 settings.
    LineConfig changed = site.lines[2];
    changed.rs485.delayAfterSendMs = 99;
    EXPECT_NE(changed, site.lines[2]) << "a reload restarts the line";
}

// The names one device goes by: another spelling of its path, a symlink to it.
TEST(SiteConfig, TwoLinesOnOneDeviceAreRefusedWhateverItsName) {
    // The master stays open until the end of the test, because the /dev/pts entry that the cases
    // name lasts only as long as it does. O_NOCTTY keeps the terminal from becoming the
    // controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string port = ::ptsname(master); // a real pseudo-terminal: /dev/pts/N
    const std::string link = ::testing::TempDir() + "px3700-port-link";
    // A link left by an earlier run that broke off would make symlink fail, since it does not
    // replace an existing name.
    std::remove(link.c_str());
    ASSERT_EQ(::symlink(port.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string first, second;
        std::string message; // empty: taken
    };
    // The later line is the one blamed, whichever of the two has the unusual spelling. The message
    // gives its port as written, then the first line's spelling in parentheses.
    const std::string twice = "site.json: /lines/1/port: another line uses ";
    // substr(5) drops "/dev/", so for /dev/pts/3 the doubled slash gives "/dev//pts/3". The
    // missing port has no device to look up, so its two spellings must be matched as paths. The
    // last pair makes sure that different devices are still taken.
    const Case cases[] = {
        {"a doubled slash", port, "/dev//" + port.substr(5),
         twice + "/dev//" + port.substr(5) + " (as " + port + ")"},
        {"a symlink", port, link, twice + link + " (as " + port + ")"},
        {"a dot in the path", "/dev/./" + port.substr(5), port,
         twice + port + " (as /dev/./" + port.substr(5) + ")"},
        {"a missing port spelt twice", "/dev/ttyPX9", "/dev//ttyPX9",
         twice + "/dev//ttyPX9 (as /dev/ttyPX9)"},
        {"two devices", port, "/dev/null", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"lines": [{"name": "a", "port": ")" + c.first +
                                 R"(", "terminals": [1]}, {"name": "b", "port": ")" + c.second +
                                 R"(", "terminals": [1]}]})";
        try {
            ParseSiteConfig(text, "site.json");
            // Reached only when the text was taken, so it fails, showing the refusal that was due,
            // unless the case expects none.
            EXPECT_EQ(c.message, "");
        } catch (const ConfigError& e) {
            // Compares the whole message, unlike the fault table, because the spelling in
            // parentheses at its end matters. If the pair of different devices were refused, the
            // text would differ from the empty one and fail here.
            EXPECT_EQ(e.what(), c.message);
        }
    }
    std::remove(link.c_str());
    ::close(master);
}

} // namespace
} // namespace px3700::service
