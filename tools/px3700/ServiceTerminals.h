// A command's terminals through the running service that holds the port:
// when `px3700 serve` has the line, a terminal command goes through its API
// (or through the service --service names) and prints what it prints on a
// line of its own. The one place where a held port leads to the service.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Options.h"
#include "Terminals.h"

namespace px3700::cli {

// Where a command goes instead of the port.
struct ServiceRoute {
    std::string url;         // the API's address
    std::string tokenFile;   // where its token is
    std::string line;        // the line's name in the service's configuration
    std::string trouble;     // why the command cannot go there (no line found); empty: it can
    std::string certificate; // its API's certificate, from its record; empty: none known
};

// Whether the service's API runs every operation `command` needs.
bool ServiceRuns(Command command);

// The service that holds `port`: the holder's PID from the system's list of
// locks, its record in its state folder (px3700/service/ServiceRecord.h), and
// the line of its configuration on that device (or, in `trouble`, why none is
// found). None when the port is not held, or not by a service whose record
// says how to reach it.
std::optional<ServiceRoute> ServiceHolding(const std::string& port);

// The route --service URL gives: `port` is the line's name, or a port that a
// service of this machine holds (its line is then found as above). Throws
// UsageError when neither.
ServiceRoute ServiceNamed(const std::string& url, const std::string& port);

// The terminals through `route`. The token is read from its file; a command
// that only reads goes without it to a service on this machine (the API
// takes reads from the loopback), every other needs it: the file that cannot
// be read is then named with the cause (client::ServiceError).
// An https service's certificate is checked against `authority` (--ca; empty:
// the system's), or for a service of this machine against its own
// certificate (client::Trust).
std::unique_ptr<Terminals> TerminalsThrough(const ServiceRoute& route, Command command,
                                            const std::string& authority = "");

} // namespace px3700::cli
