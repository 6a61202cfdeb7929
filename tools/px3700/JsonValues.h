// Named whole numbers from a JSON file: an object such as {"FMC": 1, "LFN": 2},
// each value an integer that fits 32 bits. Faults are reported with the line
// of the file that holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace px3700::cli {

struct NamedValue {
    std::string name;
    std::int32_t value = 0;
    int line = 0;
};

// The members in file order, or UsageError ("FILE:LINE: ...") at the first
// fault: not JSON, not one object, a value that is not a whole number of 32
// bits, a name given twice. With `command` ("memory show"), the file may be
// that command's own --json output: its "command" (that command, no other)
// and "simulated" (true or false) are taken and left out of the values.
std::vector<NamedValue> ParseNamedValues(const std::string& text, const std::string& file,
                                         std::string_view command = {});
std::vector<NamedValue> LoadNamedValues(const std::string& path, const std::string& option,
                                        std::string_view command = {});

// One object of named values, and the line it starts on.
struct NamedObject {
    int line = 0;
    std::vector<NamedValue> values;
};
// The same for a file of one object or more, one after the other (as a
// command's --json output of several terminals is: one object a line), in
// file order. The same faults, each with its line; a file with no object is
// not valid JSON.
std::vector<NamedObject> ParseNamedObjects(const std::string& text, const std::string& file,
                                           std::string_view command = {});
std::vector<NamedObject> LoadNamedObjects(const std::string& path, const std::string& option,
                                          std::string_view command = {});

} // namespace px3700::cli
