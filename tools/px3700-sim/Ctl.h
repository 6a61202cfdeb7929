// px3700-sim ctl: plays the terminals of a running simulator through its
// control channel (present a card, make a transit or an alarm, silence or
// revive a terminal, set or clear a fault, show the state).
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace px3700::sim::ctl {

// Adds the "ctl" command and its commands to `app`. The function returned
// runs the command that was parsed and gives the exit status: 0 done, 1 the
// simulator cannot be reached, 2 a bad command line or a request the
// simulator refused (no such terminal, a value out of range).
std::function<int()> AddCtl(CLI::App& app);

} // namespace px3700::sim::ctl
