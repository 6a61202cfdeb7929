// `px3700 serve`: every line of a site's configuration on a thread of its own,
// until SIGTERM or SIGINT; SIGHUP reads the configuration again and starts,
// stops or restarts only the lines that changed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "px3700/host/Trace.h"
#include "px3700/service/EventBus.h"
#include "px3700/service/LineOperation.h"
#include "px3700/service/Log.h"
#include "px3700/service/Metrics.h"
#include "px3700/service/SiteConfig.h"

namespace px3700::service {

// What a front end hangs on each line's traffic (a serial trace, a capture
// file), made when the line opens, on its thread; an empty hook for none. It
// may throw std::exception (a file that cannot be written): the line is then
// logged ("trace_unavailable") and polled without.
using LineHooks = std::function<host::TraceHook(const LineConfig& line)>;

// What runs beside the lines for as long as the service does (its API): made
// once at the start, ended (destroyed) before the lines are.
class Companion {
public:
    virtual ~Companion() = default;
    // The base address the other hosts of the site reach it at
    // ("https://gate-2:8443"); empty: none.
    virtual std::string Address() const { return {}; }
};

// The running lines, as a companion reaches them.
class LineDirectory {
public:
    virtual ~LineDirectory() = default;
    // Runs `operation` on the line `line`'s thread between its rounds;
    // false (the operation untouched) when the site has no such line. Any thread.
    virtual bool Submit(const std::string& line, std::shared_ptr<LineOperation> operation) = 0;
};
// Makes the companion of a site's configuration, reading the lines' events
// and counters; null for none. Throws std::exception when it cannot start
// (an address in use, a certificate that cannot be read): the service then
// ends with status 2.
using Companions = std::function<std::unique_ptr<Companion>(const SiteConfig&, EventBus&, Metrics&,
                                                            LineDirectory&, Log&)>;

// Runs the service of the configuration file at `configPath`, logging to
// `log`; `storeOverride` (from --store), when not empty, replaces the file's
// store; `hooks` (may be empty) watch each line's traffic. Returns the exit status: 0 after SIGTERM
// or SIGINT, 2 for a configuration that cannot be used at start, 3 for a store that cannot be
// opened at start. Blocks SIGHUP, SIGTERM and SIGINT in the calling thread
// (and so in the lines' threads) and takes them with sigwait.
int Serve(const std::string& configPath, const std::string& storeOverride, Log& log,
          LineHooks hooks = {}, Companions companions = {});

} // namespace px3700::service
