// The store's commands on the program's command line: --store, allow
// import/add/remove/list, transits export, status and serve.
#pragma once

#include "StoreRun.h"

namespace CLI {
class App;
}

namespace px3700::service {

// Adds the global --store and the store's commands to `app`; parsing fills
// `values`, and sets `chosen` when one of these commands is given.
void AddStoreCommands(CLI::App& app, StoreInvocation& values, bool& chosen);

// Rewrites, in place, every argument of the command line that holds the
// store's password (`--store URL`, `--store=URL`) as store::Masked shows it
// (cut to the argument's length, the rest NULs), so that `ps` and
// /proc/PID/cmdline show no password once the program runs; before this call
// they still do, which is why a password belongs in a password file
// (PGPASSFILE) or the site's configuration. Call it after parsing, before
// any thread starts.
void HideStorePassword(int argc, char** argv, const std::string& location);

} // namespace px3700::service
