// The service's log: one line per event on stderr (journald takes it as it
// comes), as text for a person or as one JSON object a line.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace px3700::service {

enum class LogFormat { text, json };

class Log {
public:
    using Field = std::pair<const char*, nlohmann::json>;

    // Writes to `out` (not owned, stays open).
    Log(std::FILE* out, LogFormat format) : out_(out), format_(format) {}

    // One event: its name ("transit_stored") and its fields, in order, as one
    // line: text "2026-12-21T00:30:01+0100 transit_stored line=front terminal=1"
    // or JSON {"time":"...","event":"transit_stored","line":"front","terminal":1}.
    // Thread safety: lines of several threads never mix.
    void Event(std::string_view event, std::initializer_list<Field> fields);

    LogFormat Format() const { return format_; }

private:
    std::mutex mutex_;
    std::FILE* out_;
    LogFormat format_;
};

} // namespace px3700::service
