// A program's output taken apart line by line, for the tests that read it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace px3700::testing {

// Each line of `text`, without its line feed.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each line of `text` parsed as JSON (throws at one that is not).
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> parsed;
    for (const std::string& line : Lines(text))
        parsed.push_back(nlohmann::json::parse(line));
    return parsed;
}

} // namespace px3700::testing
