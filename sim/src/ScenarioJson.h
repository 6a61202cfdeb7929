// The pieces of the scenario format that the control channel speaks too, so
// that a fault, a terminal and a number read and read back the same way in a
// request as in a scenario file. Internal to the simulator's library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "px3700/sim/Line.h"

namespace px3700::sim::scenariojson {

using Json = nlohmann::ordered_json;

// Each throws ScenarioError with a message that begins with `name`.
std::int64_t Integer(const Json& value, const std::string& name, std::int64_t low,
                     std::int64_t high);
void OnlyKeys(const Json& object, const std::string& name, std::initializer_list<const char*> keys);
Fault ReadFault(const Json& object, const std::string& name);

// Latin-1 bytes of the line as the UTF-8 of a JSON text, and back (throws
// ScenarioError for a character beyond U+00FF, a CR, LF or NUL).
std::string Utf8(const std::string& latin1);
std::string Latin1(const std::string& utf8, const std::string& name);

// As a scenario file holds them.
Json WriteFault(const Fault& fault);
Json WriteTerminal(const Terminal& terminal);
Json WriteLine(const Line& line);

} // namespace px3700::sim::scenariojson
