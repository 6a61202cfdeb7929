// The service's HTTP API: the site's state, transits and decisions, the allow
// list, the live events and the metrics, on the address the configuration's
// "http" gives (HTTPS with its certificate). Reads from the loopback need no
// token; every change, and every read from beyond, needs the service's token
// in "Authorization: Bearer ...", a header a foreign page cannot send without
// a CORS grant, which this server never gives. Terminal operations run on
// the line's own thread between its rounds (LineDirectory), bounded in time.
#pragma once

#include <memory>
#include <string>

#include "px3700/service/EventBus.h"
#include "px3700/service/Log.h"
#include "px3700/service/Metrics.h"
#include "px3700/service/Service.h"
#include "px3700/service/SiteConfig.h"

namespace px3700::api {

class ApiServer final : public service::Companion {
public:
    // Listens on site.http and serves from its own thread pool until
    // destroyed. `bus`, `metrics` and `log` are not owned and must outlive the
    // server. The store is opened on the first request that needs it (and
    // again after a failure). Throws std::runtime_error when the token file
    // cannot be read or made, the certificate or key cannot be loaded, or the
    // address cannot be bound; the log says "api_listening" with the port.
    ApiServer(const service::SiteConfig& site, service::EventBus& bus, service::Metrics& metrics,
              service::LineDirectory& lines, service::Log& log);
    // Stops listening, ends the live-feed clients and waits for the requests
    // under way.
    ~ApiServer() override;
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // The port it listens on (the one the system gave for port 0).
    int Port() const;
    // "http://ADDRESS:PORT", or https with a certificate: the address it
    // listens on, or the machine's name when that is every address.
    std::string Address() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The service's companion for `px3700 serve`: an ApiServer when the
// configuration has "http", else none.
std::unique_ptr<service::Companion> StartApi(const service::SiteConfig& site,
                                             service::EventBus& bus, service::Metrics& metrics,
                                             service::LineDirectory& lines, service::Log& log);

} // namespace px3700::api
