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

} // namespace px3700::service
