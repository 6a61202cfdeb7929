// Scenario files: the state of the terminals on a line, as JSON. The format is
// described in sim/README.md. Texts are Unicode in the file and go on the line
// as Latin-1 bytes, so only characters up to U+00FF are allowed.
#pragma once

#include <stdexcept>
#include <string>

#include "px3700/sim/Line.h"

namespace px3700::sim {

// A scenario that cannot be loaded. what() names the file (or the name given
// for a text) and the place and nature of the fault.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A line from the JSON text of a scenario; `name` stands for the file in
// messages. Throws ScenarioError for every fault, a number out of range (1E400)
// and nesting deeper than 64 levels included; nothing is built halfway.
Line LoadScenario(const std::string& json, const std::string& name = "scenario");
// The same from a file, which must be a regular file of at most 16 MiB (the
// limit is named in the error); a directory, device or FIFO is refused at once.
Line LoadScenarioFile(const std::string& path);

// The state of a line as scenario JSON, which LoadScenario reads back to the
// same state. The verdicts a terminal took are a record, not state: not saved.
std::string SaveScenario(const Line& line);
// Writes the file whole or not at all (through a temporary file and a rename).
// Throws ScenarioError when it cannot.
void SaveScenarioFile(const Line& line, const std::string& path);

} // namespace px3700::sim
