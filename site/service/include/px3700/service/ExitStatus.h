// The exit statuses of every px3700 command and of the service, in one table:
// what a script or systemd reads of how a run ended.
#pragma once

namespace px3700::service {

constexpr int kExitDone = 0;
// A terminal refused a command or did not answer; for the store's commands,
// nothing to do (allow remove of a card not listed).
constexpr int kExitTerminal = 1;
// A usage error or a bad file: nothing was sent.
constexpr int kExitUsage = 2;
// The port cannot be opened, or the store.
constexpr int kExitUnavailable = 3;

// The table as --help and the man page show it.
constexpr char kExitStatusText[] =
    "Exit status: 0 done; 1 a terminal refused a command or did not answer; 2 a usage error or a "
    "bad file (nothing was sent); 3 the port cannot be opened, or the store.";

} // namespace px3700::service
