// The line the program talks over, from --port:
//
//   a device path         a serial port (or a pseudo-terminal);
//   sim:SCENARIO.json     the terminals of a scenario simulated in this process, served
//                         on a pseudo-terminal by a thread, in real time;
//   virtual:SCENARIO.json the same terminals answering in-process on simulated time:
//                         a silent terminal's time-outs and the pause before a passage
//                         take no wall time;
//   nothing               sim: with the example door (examples/door.json).
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace px3700::cli {

// The port cannot be opened (exit status 3); what() names it and the reason.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PortLine {
public:
    // Starts a simulated line when the option asks for one; says on `err` when
    // the built-in line is used. A bad scenario throws UsageError; a line that
    // cannot be started throws PortError.
    static std::unique_ptr<PortLine> Start(const std::string& portOption, std::FILE* err);
    virtual ~PortLine() = default;

    // The name to open the line by.
    virtual const std::string& PortName() const = 0;
};

// Where the example door scenario is: ../share/px3700/examples/door.json from
// the program's own folder (installed, or the build tree's copy). Empty when
// it is not there.
std::string DefaultScenario();

} // namespace px3700::cli
