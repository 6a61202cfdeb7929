// The service's HTTP API as a client meets it: `px3700 serve` in its own
// process with "http" in its configuration, a line on a px3700-sim of its own
// (cards presented and terminals silenced through its control channel), the
// store in a SQLite file, requests through a real HTTP client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "EventFeed.h"
#include "Process.h"
#include "PtyTerminal.h"
#include "px3700/sim/ControlClient.h"

namespace px3700::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using px3700::store::testing::Eventually;
using px3700::store::testing::Feed;
using px3700::store::testing::FileText;
using px3700::store::testing::Process;

// Each test runs two processes in a directory of its own: SetUp starts the simulator and opens its
// control channel, then the test calls Serve to start the service on the line. Serve stores the
// API's port in port_, which Client reads, so it has to run before any request. Log and Metric let
// a test wait for what the service has done.
class ApiTest : public ::testing::Test {
protected:
    static constexpr int kCards = 300;

    // Terminals 1 and 2 on one line, nothing waiting on them; terminal 1
    // holds kCards entries in its card memory.
    virtual json Terminals() const {
        json cards = json::array();
        for (int i = 0; i < kCards; ++i)
            cards.push_back({{"FLG", 9},
                             {"TYP", 1},
                             {"CDA", 1000 + i},
                             {"PIN", 0},
                             {"GIS", 0},
                             {"MES", 0},
                             {"ANS", 0},
                             {"ORS", 0},
                             {"MIS", 0},
                             {"SES", 0},
                             {"REV", 0},
                             {"CRD", 0}});
        return {{{"number", 1}, {"cards", cards}}, {{"number", 2}}};
    }

    // Order counts here: the scenario is written before the simulator reads it, and the control
    // client is made only once the link exists. Terminals() is virtual, so a derived fixture
    // changes the scenario without a SetUp of its own.
    void SetUp() override {
        dir_ = px3700::store::testing::MakeTempDir("px3700-api");
        // A fatal failure in SetUp skips the test body but not TearDown, which then resets
        // pointers that are still null.
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/line.json") << json{{"terminals", Terminals()}}.dump();
        sim_ = std::make_unique<Process>(
            PX3700_SIM, std::vector<std::string>{"--link", Link(), dir_ + "/line.json"},
            dir_ + "/sim.log");
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(Link()); }));
        control_ =
            std::make_unique<px3700::sim::ControlClient>(px3700::sim::ControlPathForLine(Link()));
    }
    void TearDown() override {
        // The service goes before the simulator, so it does not see its line vanish while
        // stopping; the directory goes last, since both processes have their files in it.
        service_.reset();
        control_.reset();
        sim_.reset();
        px3700::store::testing::RemoveDir(dir_);
    }

    std::string Link() const { return dir_ + "/line"; }
    // The port that the served line opens: the simulator's.
    virtual std::string Port() const { return Link(); }
    std::string TokenFile() const { return dir_ + "/api-token"; }

    // Serves the line with `http` as the configuration's "http"; waits until
    // the API listens and the line is open.
    void Serve(json http = json::object()) {
        // emplace leaves a key that is already there, so a test can give its own value. Port 0
        // lets the system choose a free port, which keeps tests running side by side from
        // colliding.
        http.emplace("listen", "127.0.0.1:0");
        http.emplace("token_file", TokenFile());
        // Short times keep the tests quick: a poll every 20 ms, and a back-off that begins at 50
        // ms and is held to 200 ms.
        const json config = {{"host", "gate"},
                             {"store", dir_ + "/px3700.db"},
                             {"http", http},
                             {"lines",
                              {{{"name", "front"},
                                {"port", Port()},
                                {"terminals", {1, 2}},
                                {"interval_ms", 20},
                                {"backoff_first_ms", 50},
                                {"backoff_max_ms", 200}}}}};
        std::ofstream(dir_ + "/site.json") << config.dump();
        ++runs_; // each run its own log, so that nothing is read from the run before
        // The JSON log is the test's view into the service: Log parses it line by line, and the
        // waits below depend on it.
        service_ = std::make_unique<Process>(PX3700_PROGRAM,
                                             std::vector<std::string>{"serve", "--config",
                                                                      dir_ + "/site.json",
                                                                      "--log-format", "json"},
                                             LogPath());
        // The service reports the port it got in this event, so port_ can be filled only after it.
        // After a second Serve the number may be another one, and clients made earlier still point
        // to the old.
        ASSERT_TRUE(Eventually([&] { return !Log("api_listening").empty(); })) << ServeLog();
        port_ = Log("api_listening")[0]["port"];
        ASSERT_TRUE(Eventually([&] { return !Log("line_open").empty(); })) << ServeLog();
    }
    // SIGTERM has to lead to an orderly exit with status 0. The pointer is cleared so that
    // TearDown has nothing left to stop.
    void StopService() {
        service_->Signal(SIGTERM);
        EXPECT_EQ(service_->Wait(), 0) << ServeLog();
        service_.reset();
    }

    std::string LogPath() const { return dir_ + "/serve-" + std::to_string(runs_) + ".log"; }
    std::string ServeLog() const { return FileText(LogPath()); }
    std::vector<json> Log(const std::string& event) const {
        std::vector<json> found;
        std::istringstream in(ServeLog());
        for (std::string text; std::getline(in, text);) {
            // With exceptions off, a bad line gives a discarded value. The service may be in the
            // middle of writing its last line; that one is skipped now and found on a later call.
            const json j = json::parse(text, nullptr, false);
            if (!j.is_discarded() && j.value("event", "") == event)
                found.push_back(j);
        }
        return found;
    }

    // A new client on every call, so the walker thread and the test's own thread do not share a
    // connection.
    httplib::Client Client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    // The value of an unlabelled series of /metrics; -1 when it is not there.
    double Metric(const std::string& name) const {
        const auto r = Client().Get("/metrics");
        if (!r)
            return -1;
        // The blank after the name keeps a labelled series or a longer name from matching: the
        // line "px3700_event_clients 1" gives 1, while a comment line starts with # and is passed
        // over.
        std::istringstream in(r->body);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + " ", 0) == 0)
                return std::stod(line.substr(name.size() + 1));
        return -1;
    }
    httplib::Headers WithToken() const {
        std::string token = FileText(TokenFile());
        // Cuts the line end, which may not stand in a header: of the file's 65 characters the last
        // that is no line end has index 63, and everything from 64 on is erased.
        token.erase(token.find_last_not_of('\n') + 1);
        return {{"Authorization", "Bearer " + token}};
    }

    std::string dir_;
    int runs_ = 0;
    int port_ = 0;
    std::unique_ptr<Process> sim_;
    std::unique_ptr<px3700::sim::ControlClient> control_;
    std::unique_ptr<Process> service_;
};

// Every change needs the token; reads from the loopback do not, unless the
// page names another host; what is refused or malformed gets a 4xx with a
// JSON error.
TEST_F(ApiTest, ChangesNeedTheTokenAndEveryRefusalIsAJsonError) {
    // The limit of 2048 bytes lies between the bodies below: the message of 200 characters fits
    // and is refused for its content, the 4096 blanks are refused for their size.
    Serve({{"max_body_bytes", 2048}});
    const httplib::Headers token = WithToken();
    const httplib::Headers wrong = {{"Authorization", "Bearer " + std::string(64, '0')}};
    auto with = [](httplib::Headers h, const std::string& name, const std::string& value) {
        h.emplace(name, value);
        return h;
    };
    const std::string card = R"({"card": 4711, "message": "Hola"})";
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        std::string body, type;
        int status;
        const char* code; // the JSON error's code; null for a success
    };
    // The rows run in this order against one store, and later ones rely on earlier ones: card 4711
    // must be added with 201 before adding it again gives 409 and changing it gives 200. The
    // refused rows must leave no card behind, which the listing after the loop checks.
    const std::vector<Case> cases = {
        {"add without the token",
         "POST",
         "/api/v1/allow",
         {},
         card,
         "application/json",
         401,
         "token_required"},
        {"add with another token", "POST", "/api/v1/allow", wrong, card, "application/json", 401,
         "token_required"},
        {"add with the token", "POST", "/api/v1/allow", token, card, "application/json", 201,
         nullptr},
        {"add it twice", "POST", "/api/v1/allow", token, card, "application/json", 409,
         "card_listed"},
        {"change without the token",
         "PUT",
         "/api/v1/allow/4711",
         {},
         card,
         "application/json",
         401,
         "token_required"},
        {"change", "PUT", "/api/v1/allow/4711", token, R"({"message": "Adios"})",
         "application/json", 200, nullptr},
        {"a form's body", "POST", "/api/v1/allow", token, "card=1",
         "application/x-www-form-urlencoded", 415, "bad_content_type"},
        {"not JSON", "POST", "/api/v1/allow", token, "{\"card\":", "application/json", 400,
         "bad_json"},
        {"a card as the API gives it, a text", "PUT", "/api/v1/allow/4711", token,
         R"({"card": "4711", "message": "Adios"})", "application/json", 200, nullptr},
        {"a card code that is no number", "POST", "/api/v1/allow", token,
         R"({"card": "47x1", "message": "Hola"})", "application/json", 400, "bad_card"},
        {"a message the verdict cannot hold", "POST", "/api/v1/allow", token,
         R"({"card": 5, "message": ")" + std::string(200, 'x') + "\"}", "application/json", 400,
         "bad_card"},
        {"a body over the limit", "POST", "/api/v1/allow", token, std::string(4096, ' '),
         "application/json", 413, "body_too_large"},
        {"import bad CSV", "POST", "/api/v1/allow/import", token, "4711,x,0,Hola\n", "text/csv",
         400, "bad_csv"},
        {"remove without the token",
         "DELETE",
         "/api/v1/allow/4711",
         {},
         "",
         "",
         401,
         "token_required"},
        {"remove one not listed", "DELETE", "/api/v1/allow/9", token, "", "", 404,
         "card_not_listed"},
        {"read from the loopback", "GET", "/api/v1/allow", {}, "", "", 200, nullptr},
        {"read for a host name rebound here", "GET", "/api/v1/status",
         with({}, "Host", "px3700.example.com"), "", "", 401, "token_required"},
        {"a bad time", "GET", "/api/v1/transits?since=yesterday", {}, "", "", 400, "bad_time"},
        {"a page too long",
         "GET",
         "/api/v1/decisions?limit=1000000",
         {},
         "",
         "",
         400,
         "bad_number"},
        {"no such path", "GET", "/api/v2/status", {}, "", "", 404, "not_found"},
        {"a cross-origin preflight", "OPTIONS", "/api/v1/allow",
         with({}, "Origin", "https://foreign.example"), "", "", 405, "method_not_allowed"},
    };
    httplib::Client c = Client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Any method the chain does not name falls through to GET, so a new one needs its own
        // branch.
        const httplib::Result r =
            k.method == "POST"      ? c.Post(k.path.c_str(), k.headers, k.body, k.type.c_str())
            : k.method == "PUT"     ? c.Put(k.path.c_str(), k.headers, k.body, k.type.c_str())
            : k.method == "DELETE"  ? c.Delete(k.path.c_str(), k.headers)
            : k.method == "OPTIONS" ? c.Options(k.path.c_str(), k.headers)
                                    : c.Get(k.path.c_str(), k.headers);
        // A Result without a response means that the exchange itself failed; a 4xx still counts as
        // an answer and passes here.
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, k.status) << r->body;
        // Checked on every answer, success or not: with this header a browser would let a page
        // from another origin read it.
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
        // Parsed without exceptions, so that an error page in plain text or HTML fails the test
        // with its body shown instead of throwing out of it.
        const json body = json::parse(r->body, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << r->body;
        if (k.code) {
            EXPECT_EQ(body["error"]["code"], k.code) << r->body;
        }
    }
    const auto listed = c.Get("/api/v1/allow");
    ASSERT_TRUE(listed);
    const json cards = json::parse(listed->body)["cards"];
    // Only 4711 is left: the POSTs with 47x1 and with card 5 and the bad CSV added nothing.
    ASSERT_EQ(cards.size(), 1u) << listed->body;
    EXPECT_EQ(cards[0]["message"], "Adios");
    EXPECT_EQ(cards[0]["card"], "4711") << "a card code is a text, as a transit's CDT";
    // The header's value is the word Bearer, a blank and the token; substr(7) drops those first 7
    // characters and leaves the bare token to search for.
    EXPECT_EQ(ServeLog().find(WithToken().begin()->second.substr(7)), std::string::npos)
        << "the token is never logged";
}

// The limits: live-feed clients beyond the configured number and requests
// with more headers than a browser sends are turned away with a JSON error,
// and the server goes on serving.
TEST_F(ApiTest, ClientsBeyondTheLimitsAreTurnedAwayAndTheServerGoesOn) {
    // One feed client is allowed, so the follower takes the only place; four connections leave
    // room beside it for the ordinary requests.
    Serve({{"max_event_clients", 1}, {"max_connections", 4}});
    Feed follower(port_, {});
    // The follower has to be counted first; otherwise the next request could take the one place
    // itself and be answered with a stream.
    ASSERT_TRUE(Eventually([&] { return Metric("px3700_event_clients") == 1; }));
    httplib::Client c = Client();
    const auto second = c.Get("/api/v1/events");
    ASSERT_TRUE(second) << httplib::to_string(second.error());
    EXPECT_EQ(second->status, 503);
    EXPECT_EQ(json::parse(second->body)["error"]["code"], "too_many_event_clients");

    // Each filler has its own name and a one-letter value, so it is the number of headers that
    // goes over the limit, not their size.
    httplib::Headers many;
    for (int i = 0; i < 100; ++i)
        many.emplace("X-Filler-" + std::to_string(i), "x");
    const auto crowded = c.Get("/api/v1/status", many);
    ASSERT_TRUE(crowded) << httplib::to_string(crowded.error());
    EXPECT_EQ(crowded->status, 431);
    EXPECT_EQ(json::parse(crowded->body)["error"]["code"], "too_many_headers");

    const auto status = c.Get("/api/v1/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
}

// The token is made at the first start, for the service's user and group
// only, and kept across starts; a token file others may read stops the start.
TEST_F(ApiTest, TheTokenIsMadeOnceForOwnerAndGroupAndALooseFileIsRefused) {
    Serve();
    struct stat st {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &st), 0);
    // Masks off what is allowed, reading and writing for the owner and reading for the group, and
    // wants nothing left: 0600 and 0640 pass, 0644 leaves 04 and fails.
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << std::oct << (st.st_mode & 0777);
    const std::string first = FileText(TokenFile());
    EXPECT_EQ(first.size(), 65u) << "64 hex digits and a line end";
    StopService();
    Serve();
    // The second start must take up the token it finds; a new one would lock out clients that hold
    // the first.
    EXPECT_EQ(FileText(TokenFile()), first);
    StopService();

    ::chmod(TokenFile().c_str(), 0644);
    // Started directly, because Serve waits for api_listening, which a refused start does not log.
    // The configuration is the one the last Serve wrote.
    service_ = std::make_unique<Process>(
        PX3700_PROGRAM,
        std::vector<std::string>{"serve", "--config", dir_ + "/site.json", "--log-format", "json"},
        dir_ + "/serve-loose.log");
    // The token is checked before a line is opened.
    EXPECT_EQ(service_->Wait(), 2);
    EXPECT_NE(FileText(dir_ + "/serve-loose.log").find("api_unavailable"), std::string::npos)
        << FileText(dir_ + "/serve-loose.log");
}

// With a certificate the API speaks HTTPS only; a certificate that cannot
// be loaded stops the start.
TEST_F(ApiTest, WithACertificateTheApiSpeaksHttpsOnly) {
    const std::string out = dir_ + "/openssl.out";
    Process make(PX3700_OPENSSL,
                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                  "/CN=127.0.0.1", "-keyout", dir_ + "/site.key", "-out", dir_ + "/site.crt"},
                 out);
    ASSERT_EQ(make.Wait(), 0) << FileText(out);
    Serve({{"certificate", dir_ + "/site.crt"}, {"key", dir_ + "/site.key"}});
    httplib::SSLClient tls("127.0.0.1", port_);
    // A self-signed certificate is its own issuer, so the file serves as the authority to verify
    // against.
    tls.set_ca_cert_path((dir_ + "/site.crt").c_str());
    tls.enable_server_certificate_verification(true);
    const auto r = tls.Get("/api/v1/status");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200) << r->body;
    // Two outcomes are fine: no response at all, or an answer other than 200. Only a successful
    // reply over plain HTTP fails.
    const auto plain = Client().Get("/api/v1/status");
    EXPECT_FALSE(plain && plain->status == 200) << "answered in the clear";
    StopService();

    // Raised by hand, since Serve is not used: the last checks must read the new run's log and not
    // the one where line_open was logged.
    ++runs_;
    std::ofstream(dir_ + "/site.key") << "not a key";
    service_ = std::make_unique<Process>(
        PX3700_PROGRAM,
        std::vector<std::string>{"serve", "--config", dir_ + "/site.json", "--log-format", "json"},
        LogPath());
    EXPECT_EQ(service_->Wait(), 2) << ServeLog();
    EXPECT_FALSE(Log("api_unavailable").empty()) << ServeLog();
    EXPECT_TRUE(Log("line_open").empty()) << "no line opens without its API";
}

// A card presented and a terminal silenced reach a live-feed client as they
// happen, and a client that comes back after the service restarted gets what
// it missed from the store.
TEST_F(ApiTest, TheLiveFeedTellsWhatHappensAndAReturningClientMissesNothingStored) {
    Serve();
    auto feed = std::make_unique<Feed>(port_, httplib::Headers{});
    // The card is presented only once the server counts the follower, or its decision could be
    // made before the feed is open.
    ASSERT_TRUE(Eventually([&] { return Metric("px3700_event_clients") == 1; }));
    // Nothing was added to the allow list, so the card is refused as not_listed.
    control_->Present(1, 4711);
    ASSERT_TRUE(Eventually([&] { return !feed->Of("card_decided").empty(); })) << ServeLog();
    const json decided = feed->Of("card_decided")[0];
    EXPECT_EQ(decided["line"], "front");
    EXPECT_EQ(decided["terminal"], 1);
    EXPECT_EQ(decided["card"], "4711");
    EXPECT_EQ(decided["admitted"], false);
    EXPECT_EQ(decided["reason"], "not_listed");
    EXPECT_TRUE(decided.contains("time"));

    control_->Silence(2);
    // The terminal counts as down once its polls go unanswered; the event carries the error of the
    // exchange, here a timeout.
    ASSERT_TRUE(Eventually([&] { return !feed->Of("terminal_down").empty(); })) << ServeLog();
    EXPECT_EQ(feed->Of("terminal_down")[0]["terminal"], 2);
    EXPECT_EQ(feed->Of("terminal_down")[0]["error"]["code"], "timeout")
        << "an error is an object, as in every JSON of the program";
    control_->Revive(2);
    ASSERT_TRUE(Eventually([&] {
        for (const json& up : feed->Of("terminal_up"))
            if (up["terminal"] == 2)
                return true;
        return false;
    })) << ServeLog();
    // The id has to be taken before the feed is dropped: it marks how far this client got, and the
    // rest of the test asks for what comes after it.
    const std::string lastSeen = std::get<0>(feed->Events().back());
    feed.reset();

    // While nobody follows: a card, and the service restarts.
    control_->Present(1, 815);
    ASSERT_TRUE(Eventually([&] { return Log("card_decided").size() == 2; })) << ServeLog();
    // The decision is stored by then: the log says it after the store.
    StopService();
    Serve();
    // Last-Event-ID is the header with which a client of server-sent events resumes. The service
    // has been restarted, so the decision on card 815 can come only from the store.
    Feed back(port_, {{"Last-Event-ID", lastSeen}});
    ASSERT_TRUE(Eventually([&] { return !back.Of("card_decided").empty(); })) << ServeLog();
    const std::vector<json> missed = back.Of("card_decided");
    ASSERT_EQ(missed.size(), 1u) << "the decision before " << lastSeen << " is not sent again";
    EXPECT_EQ(missed[0]["card"], "815");
    EXPECT_EQ(missed[0]["reason"], "not_listed");
    std::int64_t previous = 0;
    for (const auto& [id, type, data] : back.Events()) {
        // Compared as numbers, since as text 9 would sort after 10. Strictly above lastSeen means
        // that nothing already delivered comes again.
        EXPECT_GT(std::stoll(id), std::stoll(lastSeen)) << type;
        EXPECT_GE(std::stoll(id), previous) << type << ": ids grow";
        previous = std::stoll(id);
    }
}

// Transits and decisions of a time window in pages, as JSON and as CSV.
TEST_F(ApiTest, TransitsAndDecisionsComeInPagesAsJsonAndCsv) {
    Serve();
    // Each round makes one decision on terminal 1 and one transit on terminal 2, so both lists end
    // up with the same three cards and the loop below can test them alike.
    for (int card : {501, 502, 503}) {
        control_->Present(1, card);
        px3700::sim::MadeTransit transit;
        transit.card = card;
        control_->MakeTransit(2, transit);
    }
    ASSERT_TRUE(Eventually([&] {
        return Log("card_decided").size() == 3 && Log("transit_stored").size() == 3;
    })) << ServeLog();
    httplib::Client c = Client();
    for (const char* what : {"decisions", "transits"}) {
        SCOPED_TRACE(what);
        const std::string path = std::string("/api/v1/") + what;
        // Three rows in pages of two: the first page holds 501 and 502 and a number in next, the
        // second holds 503 and a null, which tells a client to stop.
        const auto first = c.Get((path + "?limit=2").c_str());
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200) << first->body;
        const json page = json::parse(first->body);
        ASSERT_EQ(page[what].size(), 2u) << first->body;
        ASSERT_TRUE(page["next"].is_number()) << first->body;
        EXPECT_EQ(first->get_header_value("X-Next-After"),
                  std::to_string(page["next"].get<long>()));
        const auto rest = c.Get((path + "?limit=2&after=" + page["next"].dump()).c_str());
        ASSERT_TRUE(rest);
        const json last = json::parse(rest->body);
        ASSERT_EQ(last[what].size(), 1u) << rest->body;
        EXPECT_TRUE(last["next"].is_null());
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses. The two arrays name the card differently, card and CDT.
        const std::string card = what == std::string("decisions") ? "card" : "CDT";
        EXPECT_EQ(last[what][0][card], "503") << "a card code is a text in either";
        const auto none = c.Get((path + "?since=2000-01-01&until=2000-01-02").c_str());
        ASSERT_TRUE(none);
        EXPECT_TRUE(json::parse(none->body)[what].empty()) << none->body;
        const auto csv = c.Get((path + "?format=csv").c_str());
        ASSERT_TRUE(csv);
        EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
        // One heading line and three rows, each with its line end, make 4.
        EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 4) << csv->body;
        EXPECT_NE(csv->body.find("503"), std::string::npos) << csv->body;
    }
}

// A walk over a terminal's card memory through the service holding the line:
// the entries come back whole, and the line's other terminal keeps being
// polled meanwhile (a card presented there mid-walk is decided before the
// walk ends).
TEST_F(ApiTest, TheCardMemoryIsReadThroughTheServiceWhileTheOtherTerminalIsPolled) {
    Serve();
    px3700::sim::Fault slow;
    slow.kind = px3700::sim::FaultKind::Late;
    slow.delay = 5ms; // within the reply time-out: a walk of seconds
    // Set on terminal 1 alone: the walk gets long, while terminal 2 goes on answering without the
    // delay.
    control_->SetFault(1, slow);
    Feed feed(port_, {});
    ASSERT_TRUE(Eventually([&] { return Metric("px3700_event_clients") == 1; }));
    // Starts as an error, so a walk that never answered cannot pass for one that did. The thread
    // writes it and the test reads it only after join, which is why no lock is needed.
    httplib::Result walk(nullptr, httplib::Error::Unknown);
    std::thread walker([&] { walk = Client().Get("/api/v1/lines/front/terminals/1/cards"); });
    ASSERT_TRUE(Eventually([&] { return !feed.Of("cards_progress").empty(); })) << ServeLog();
    control_->Present(2, 4711);
    walker.join();
    ASSERT_TRUE(walk) << httplib::to_string(walk.error());
    ASSERT_EQ(walk->status, 200) << walk->body;
    const json cards = json::parse(walk->body)["cards"];
    ASSERT_EQ(cards.size(), static_cast<std::size_t>(kCards));
    EXPECT_EQ(cards[0]["CDA"], 1000);
    EXPECT_EQ(cards[kCards - 1]["CDA"], 1000 + kCards - 1);
    EXPECT_EQ(cards[0]["FLG"], 9);

    ASSERT_TRUE(Eventually([&] { return !feed.Of("card_decided").empty(); })) << ServeLog();
    // The walk's answer may reach the client before its last event does.
    ASSERT_TRUE(Eventually([&] {
        for (const json& p : feed.Of("cards_progress"))
            if (p["done"] == true)
                return true;
        return false;
    })) << ServeLog();
    // Only the closing progress event is kept beside the decision, so the list has two entries
    // however many progress events came. The decision must stand first: had the walk held the line
    // to itself, terminal 2's card would have been read after it.
    std::vector<std::string> order;
    for (const auto& [id, type, data] : feed.Events())
        if (type == "card_decided" || (type == "cards_progress" && data["done"] == true))
            order.push_back(type);
    EXPECT_EQ(order, (std::vector<std::string>{"card_decided", "cards_progress"}))
        << "terminal 2 waited for the walk";

    const auto none = Client().Get("/api/v1/lines/back/terminals/1/cards");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    const auto refused = Client().Post("/api/v1/lines/front/terminals/1/clock", "", "");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << "a clock is set with the token only";
    // An empty body asks for the host's own time, so only the year is compared afterwards: the
    // seconds have moved on by then.
    const auto set = Client().Post("/api/v1/lines/front/terminals/1/clock", WithToken(), "", "");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;
    // tm_year counts from 1900; the lambda is called on the spot to give the current year in local
    // time.
    EXPECT_EQ(
        control_->Show(1).clock.year, 1900 + [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            return local.tm_year;
        }());
}

// What the counters say is in the text format Prometheus reads, with the
// line's and terminal's labels.
TEST_F(ApiTest, MetricsAreInPrometheusTextFormat) {
    Serve();
    control_->Present(1, 4711);
    ASSERT_TRUE(Eventually([&] { return !Log("card_decided").empty(); })) << ServeLog();
    control_->Silence(2);
    ASSERT_TRUE(Eventually([&] { return !Log("terminal_down").empty(); })) << ServeLog();
    const auto r = Client().Get("/metrics");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // Looked up as plain text. Where a number stands behind the labels it is part of the check, as
    // the 0 for terminal 2 being down; the others, such as the poll count, change with time and
    // are looked for without their value.
    for (const char* series :
         {"px3700_polls_total{line=\"front\",terminal=\"1\"}",
          "px3700_exchange_errors_total{line=\"front\",terminal=\"2\",kind=\"timeout\"}",
          "px3700_exchange_duration_seconds_bucket{line=\"front\",terminal=\"1\",le=\"+Inf\"}",
          "px3700_terminal_up{line=\"front\",terminal=\"2\"} 0", "px3700_line_up{line=\"front\"} 1",
          "px3700_card_decisions_total{line=\"front\",terminal=\"1\",verdict=\"refused\","
          "reason=\"not_listed\"} 1",
          "px3700_event_clients 0"})
        EXPECT_NE(r->body.find(series), std::string::npos) << series << "\n" << r->body;
    const std::string file = dir_ + "/metrics.txt";
    std::ofstream(file) << r->body;
    const std::string out = dir_ + "/promtool.out";
    // The shell is there for the redirection, since promtool takes the metrics from its standard
    // input.
    Process check("/bin/sh", {"-c", std::string(PX3700_PROMTOOL) + " check metrics < " + file},
                  out);
    EXPECT_EQ(check.Wait(), 0) << FileText(out);
}

// The terminal operations beyond the walk: terminal 1 holds card 1000 of at
// most two, takes no code below 100, a prefix, two personal messages and a
// system message.
class ApiOperationsTest : public ApiTest {
protected:
    // A capacity of 2 with one card held leaves room for exactly one more, which the add of three
    // cards uses up.
    json Terminals() const override {
        return {{{"number", 1},
                 {"cards", {{{"FLG", 9}, {"CDA", 1000}}}},
                 {"cardCapacity", 2},
                 {"memoryConfig", {{"CMN", 100}}},
                 {"prefixes", {{"3", 42}}},
                 {"personalMessages",
                  {{{"TPM", 1}, {"CDM", 2}, {"MSU", 3}}, {{"TPM", 4}, {"CDM", 5}, {"MSU", 6}}}},
                 {"systemMessages", {"Puerta abierta"}}},
                {{"number", 2}}};
    }

    // The path is taken below /api/v1/lines/front/terminals/ unless it starts with a slash. The
    // member token says whether the request carries the token, so a row can leave it out on
    // purpose.
    struct Request {
        const char* what;
        std::string method, path, body;
        bool token;
        int status;
        const char* code; // the JSON error's code; null for a success
        json expect;      // members the answer holds (a JSON pointer each), may be null
    };
    // Sends the rows in order through one client, so a row may build on what an earlier one
    // changed in the terminal. An expected member is found by its JSON pointer, which lets a row
    // check a deep value such as /cards/1/result and ignore the rest of the answer.
    void Check(const std::vector<Request>& requests) {
        httplib::Client c = Client();
        c.set_read_timeout(20, 0);
        const std::string prefix = "/api/v1/lines/front/terminals/";
        for (const Request& k : requests) {
            SCOPED_TRACE(std::string(k.what) + ": " + k.method + " " + k.path);
            const httplib::Headers headers = k.token ? WithToken() : httplib::Headers{};
            const std::string path = k.path[0] == '/' ? k.path : prefix + k.path;
            const httplib::Result r =
                k.method == "POST"     ? c.Post(path, headers, k.body, "application/json")
                : k.method == "PUT"    ? c.Put(path, headers, k.body, "application/json")
                : k.method == "DELETE" ? c.Delete(path, headers)
                                       : c.Get(path, headers);
            ASSERT_TRUE(r) << httplib::to_string(r.error());
            EXPECT_EQ(r->status, k.status) << r->body;
            const json body = json::parse(r->body, nullptr, false);
            ASSERT_FALSE(body.is_discarded()) << r->body;
            if (k.code) {
                EXPECT_EQ(body["/error/code"_json_pointer], k.code) << r->body;
            } else {
                EXPECT_FALSE(body.contains("error")) << r->body;
            }
            if (k.expect.is_object()) {
                for (const auto& item : k.expect.items()) {
                    // An absent member reads as null through the default, so it shows up as a
                    // mismatch with a message instead of an exception.
                    EXPECT_EQ(body.value(json::json_pointer(item.key()), json()), item.value())
                        << item.key() << " in " << r->body;
                }
            }
        }
    }
};

// Cards added and deleted, the memory configuration written under the
// program's rule (a write that changes nothing sends nothing, one that wipes
// needs "yes"), band, parameters, periods, a prefix and the messages: each
// checked before it goes out, carried out on the line's thread, the
// terminal's refusal told in the program's words; the terminal holds what
// the answers say.
TEST_F(ApiOperationsTest, TerminalOperationsCheckTheirValuesAndTellRefusalsInWords) {
    Serve();
    const std::string wipesTransits = "the transits";
    // The rows follow one another. The terminal holds one card of at most two: 2000 fits, 50 lies
    // below the minimum of 100 and gives -8, 3000 finds the memory full and gives -6, the
    // terminal's reasons 8 and 6 with a minus sign. The delete of 2000 later brings it back to the
    // one card that the end of the test expects.
    Check({
        {"an add without the token", "POST", "1/cards", R"({"cards": [{"CDA": 2000}]})", false, 401,
         "token_required", nullptr},
        {"an add of three: one taken, one below the minimum, one past the capacity",
         "POST",
         "1/cards",
         R"({"cards": [{"CDA": 2000, "FLG": 9}, {"CDA": 50}, {"CDA": 3000}]})",
         true,
         409,
         "terminal_refused",
         {{"/added", 1},
          {"/cards/0/added", true},
          {"/cards/0/result", 2},
          {"/cards/1/result", -8},
          {"/cards/1/error/message", "refused: card code below the minimum"},
          {"/cards/2/result", -6},
          {"/cards/2/error/message", "refused: memory full"}}},
        {"an entry with a key no entry has",
         "POST",
         "1/cards",
         R"({"cards": [{"CDX": 1}]})",
         true,
         400,
         "bad_values",
         {{"/error/message", "cards[0]: CDX: unknown key"}}},
        {"an entry without its code", "POST", "1/cards", R"({"cards": [{"FLG": 1}]})", true, 400,
         "bad_values", nullptr},
        {"a value beyond 32 bits", "POST", "1/cards", R"({"cards": [{"CDA": 4294967296}]})", true,
         400, "bad_values", nullptr},
        {"a delete of a card not there",
         "DELETE",
         "1/cards/4711",
         "",
         true,
         404,
         "not_in_card_memory",
         {{"/error/message", "card 4711 is not in the card memory; nothing was deleted"}}},
        {"a range backwards",
         "DELETE",
         "1/cards?first=9&last=3",
         "",
         true,
         400,
         "bad_values",
         {{"/error/message", "FIRST 9 is above LAST 3"}}},
        {"every entry, unconfirmed", "DELETE", "1/cards?all=true", "", true, 409,
         "confirmation_required", nullptr},
        {"a delete without the token", "DELETE", "1/cards/2000", "", false, 401, "token_required",
         nullptr},
        {"a delete of one card",
         "DELETE",
         "1/cards/2000",
         "",
         true,
         200,
         nullptr,
         {{"/deleted", 1}}},
        {"a write of what the terminal holds",
         "PUT",
         "1/memory",
         R"({"CMN": 100, "MAC": 9})",
         true,
         200,
         nullptr,
         {{"/written", false},
          {"/message", "memory configuration unchanged: it holds these values; nothing was sent"}}},
        {"a write that wipes, unconfirmed",
         "PUT",
         "1/memory",
         R"({"RMS": 5})",
         true,
         409,
         "confirmation_required",
         {{"/wipes", wipesTransits}, {"/written", false}}},
        {"flags that may not go together", "PUT", "1/memory", R"({"FMC": 17})", true, 400,
         "bad_values", nullptr},
        {"a name no configuration has", "PUT", "1/memory", R"({"XYZ": 1})", true, 400, "bad_values",
         nullptr},
        {"a write that wipes nothing",
         "PUT",
         "1/memory",
         R"({"MCA": 7})",
         true,
         200,
         nullptr,
         {{"/written", true}, {"/affected", 0}}},
        {"a write that wipes, confirmed",
         "PUT",
         "1/memory",
         R"({"RMS": 5, "yes": true})",
         true,
         200,
         nullptr,
         {{"/written", true},
          {"/affected", 1},
          {"/message", "memory configuration written; the transit memory was wiped"}}},
        {"band characters", "PUT", "1/band", R"({"band": [1, 2, 3, 4, 5, 6, 7, 8]})", true, 200,
         nullptr, nullptr},
        {"the band read back",
         "GET",
         "1/band",
         "",
         false,
         200,
         nullptr,
         {{"/band", {1, 2, 3, 4, 5, 6, 7, 8}}}},
        {"two band characters", "PUT", "1/band", R"({"band": [1, 2]})", true, 400, "bad_values",
         nullptr},
        {"operation parameters", "PUT", "1/parameters",
         R"({"parameters": [8, 7, 6, 5, 4, 3, 2, 1]})", true, 200, nullptr, nullptr},
        {"a period",
         "PUT",
         "1/periods",
         R"({"NumA": 1, "NumB": 2, "TextA": "Mañana", "TextB": "Tarde", "NumC": 3})",
         true,
         200,
         nullptr,
         {{"/TextA", "Mañana"}}},
        {"a period text with a comma", "PUT", "1/periods",
         R"({"NumA": 1, "NumB": 2, "TextA": "a,b", "TextB": "", "NumC": 3})", true, 400,
         "bad_values", nullptr},
        {"a prefix held", "GET", "1/prefixes/3", "", false, 200, nullptr, {{"/prefix", 42}}},
        {"a prefix not held",
         "GET",
         "1/prefixes/9",
         "",
         false,
         409,
         "terminal_refused",
         {{"/error/message", "prefix 9: refused by the terminal: it holds no prefix 9"}}},
        {"the personal message at the terminal's position",
         "GET",
         "1/messages/personal",
         "",
         false,
         200,
         nullptr,
         {{"/messages", {{{"TPM", 1}, {"CDM", 2}, {"MSU", 3}}}}}},
        {"every personal message",
         "GET",
         "1/messages/personal?all=true",
         "",
         false,
         200,
         nullptr,
         {{"/messages/1/MSU", 6}}},
        {"no personal message on terminal 2",
         "GET",
         "2/messages/personal?all=true",
         "",
         false,
         200,
         nullptr,
         {{"/messages", json::array()}}},
        {"a system message",
         "GET",
         "1/messages/system/1",
         "",
         false,
         200,
         nullptr,
         {{"/message", "Puerta abierta"}}},
        {"a system message not held",
         "GET",
         "1/messages/system/2",
         "",
         false,
         409,
         "terminal_refused",
         {{"/error/message", "system message 2: refused by the terminal: it holds no message 2"}}},
        {"message number 0", "GET", "1/messages/system/0", "", false, 400, "bad_values", nullptr},
        {"a date no calendar has",
         "POST",
         "1/clock",
         R"({"day": 31, "month": 2, "year": 2026, "hour": 1, "minute": 2, "second": 3})",
         true,
         400,
         "bad_values",
         {{"/error/message", "day: 2026-2-31 is no date: month 2 of 2026 has 28 days"}}},
        {"a time without its seconds", "POST", "1/clock",
         R"({"day": 24, "month": 12, "year": 2026, "hour": 18, "minute": 30})", true, 400,
         "bad_values", nullptr},
        {"the host's time, asked with an empty object",
         "POST",
         "1/clock",
         "{}",
         true,
         200,
         nullptr,
         {{"/set", true}}},
        {"a date and time given, the weekday of the date",
         "POST",
         "1/clock",
         R"({"day": 24, "month": 12, "year": 2026, "hour": 18, "minute": 30, "second": 5})",
         true,
         200,
         nullptr,
         {{"/weekday", 4}, {"/hour", 18}}},
        {"a line the site has not", "GET", "/api/v1/lines/back/terminals/1/band", "", false, 404,
         "no_such_line", nullptr},
    });
    // Read through the simulator's control channel, past the service, so the values are those the
    // terminal really holds and not what the answers claimed.
    const px3700::sim::Terminal t = control_->Show(1);
    ASSERT_EQ(t.cards.size(), 1u);
    EXPECT_EQ(t.cards[0][2], 1000);
    // MCA was written on its own and RMS in a later request; both hold, so a write that names one
    // value keeps the others.
    EXPECT_EQ(t.memory.MCA, 7);
    EXPECT_EQ(t.memory.RMS, 5);
    EXPECT_EQ(t.bandChars, (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(t.operationParameters, (std::array<std::int32_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(t.periods.count(1), 1u);
    // The literal is split because a hexadecimal escape takes every hex digit that follows: in one
    // piece, the next a would belong to it. The request held ñ as the two bytes of UTF-8, the
    // terminal gets the single byte f1.
    EXPECT_EQ(t.periods.at(1).TextA, "Ma\xf1"
                                     "ana")
        << "sent in Latin-1";
    EXPECT_EQ(t.clock.day, 24);
    EXPECT_EQ(t.clock.second, 5);
    // Not sent by the client: 24 December 2026 is a Thursday, the fourth day counting from Monday.
    EXPECT_EQ(t.clock.weekday, 4);
}

// A line whose port is gone answers 503 (not open now), a silent terminal
// 502 (no valid answer) with the program's words.
// A line whose terminals refuse every command: each refusal the API reports
// in the words the program uses for it (the program's tests hold the same
// words), with the reply for a machine.
class ApiRefusalTest : public ApiOperationsTest {
protected:
    // The service opens this terminal in place of the simulator's line. SetUp still starts the
    // simulator, but the service does not poll it.
    std::string Port() const override { return refusing_.Path(); }
    // A member of the fixture, so it is there before SetUp runs and goes only after TearDown has
    // stopped the service.
    px3700::testing::RefusingTerminal refusing_;
};

TEST_F(ApiRefusalTest, EveryRefusalIsToldInTheProgramsWords) {
    Serve();
    // All rows share the status and the code; what differs is the request and the words. 409 says
    // that the request was sound and the terminal said no, where a bad value gives 400.
    const auto refused = [](const char* what, std::string method, std::string path,
                            std::string body, std::string words) {
        const bool token = method != "GET";
        return Request{what,
                       std::move(method),
                       std::move(path),
                       std::move(body),
                       token,
                       409,
                       "terminal_refused",
                       json{{"/error/message", std::move(words)}}};
    };
    // The values sent are all ones the service accepts, such as a real date and eight numbers.
    // Otherwise the request would end at the service's own check with 400 and never reach the
    // terminal.
    Check({
        refused("band characters written", "PUT", "1/band", R"({"band": [1, 2, 3, 4, 5, 6, 7, 8]})",
                "band characters: refused by the terminal: it does not take these band "
                "characters; nothing was written"),
        refused("operation parameters written", "PUT", "1/parameters",
                R"({"parameters": [1, 2, 3, 4, 5, 6, 7, 8]})",
                "operation parameters: refused by the terminal: it does not take these "
                "operation parameters; nothing was written"),
        refused("band characters read", "GET", "1/band", "",
                "band characters: refused by the terminal: it gives no band characters"),
        refused("the clock set", "POST", "1/clock",
                R"({"day": 24, "month": 12, "year": 2025, "hour": 18, "minute": 30, "second": 5})",
                "clock set to 24/12/2025 18:30:05: refused by the terminal: the time is "
                "incorrect"),
        refused("the clock reset", "POST", "1/clock",
                R"({"day": 24, "month": 12, "year": 2025, "hour": 18, "minute": 30, "second": 5,
                    "reset": true})",
                "clock reset to 24/12/2025 18:30:05: refused by the terminal: the time is "
                "incorrect"),
        refused("a period", "PUT", "1/periods",
                R"({"NumA": 4, "NumB": 2, "TextA": "0800", "TextB": "x", "NumC": 3})",
                "period 4: refused by the terminal: the period's values are incorrect"),
        refused("a prefix", "GET", "1/prefixes/5", "",
                "prefix 5: refused by the terminal: it holds no prefix 5"),
        refused("a system message", "GET", "1/messages/system/3", "",
                "system message 3: refused by the terminal: it holds no message 3"),
    });
}

// A terminal that holds two personal messages and refuses to read the
// second: the answer keeps the first with the error, as a walk of the cards
// keeps its entries.
class ApiMessagesCutShortTest : public ApiOperationsTest {
protected:
    std::string Port() const override { return terminal_.Path(); }
    // The counter reads lives in the lambda from one call to the next, which needs mutable. It
    // counts the Y? commands only, so polls in between do not shift which read is refused.
    px3700::testing::PtyTerminal terminal_{[reads = 0](const std::string& command) mutable {
        if (command == "I")
            return std::string("R,"); // nothing to report
        // B? goes to the first message and D? to the next; both are accepted, so the failure comes
        // from reading.
        if (command == "B?" || command == "D?")
            return std::string("X,");
        if (command == "Y?")
            return std::string(++reads == 1 ? "P,1,2,3," : "E,9,");
        return std::string("E,9,");
    }};
};

TEST_F(ApiMessagesCutShortTest, TheMessagesReadBeforeAFailureGoWithIt) {
    Serve();
    // An error status with content: the body holds the message read before the failure beside the
    // error, and failed names the command that was refused.
    Check({{"every personal message, the second refused",
            "GET",
            "1/messages/personal?all=true",
            "",
            false,
            409,
            "terminal_refused",
            {{"/messages", {{{"TPM", 1}, {"CDM", 2}, {"MSU", 3}}}}, {"/failed/command", "Y?"}}}});
}

TEST_F(ApiOperationsTest, ALineNotOpenAndASilentTerminalAreToldApart) {
    Serve();
    // The line itself stays open and terminal 1 goes on answering; only the terminal addressed is
    // mute, which makes this a 502.
    control_->Silence(2);
    Check({{"a silent terminal",
            "GET",
            "2/band",
            "",
            false,
            502,
            "terminal_failed",
            {{"/error/message", "F?: no valid answer: no reply within the time-out"}}}});
    // The control client goes first, while the simulator it talks to is still there. TearDown
    // resets both again, which does nothing to a null pointer.
    control_.reset();
    sim_.reset();
    // The link goes with the simulator: the pseudo-terminal's number is free
    // again, and another test's simulator may get it and answer in its place.
    std::filesystem::remove(Link());
    // The service has to notice the loss first; a request sent sooner could still be tried on the
    // line and fail in another way.
    ASSERT_TRUE(Eventually([&] { return !Log("line_lost").empty(); })) << ServeLog();
    Check({{"the line's port gone", "PUT", "1/band", R"({"band": [1, 2, 3, 4, 5, 6, 7, 8]})", true,
            503, "line_not_open", nullptr}});
}

} // namespace
} // namespace px3700::api
