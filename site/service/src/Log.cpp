// Writing the service's events, one line each.
#include "px3700/service/Log.h"

#include <chrono>

#include "px3700/service/ShownText.h"
#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

// A text as `key=value`: its control characters escaped (ShownText), quoted
// when it holds a blank, a quote or '=' or is empty; a list as [v,...] of
// quoted texts; other values as JSON writes them.
std::string TextValue(const nlohmann::json& value, bool quote = false) {
    if (value.is_array()) {
        std::string out = "[";
        for (const auto& item : value)
            out += (out.size() > 1 ? "," : "") + TextValue(item, true);
        return out + "]";
    }
    if (!value.is_string())
        return value.dump();
    const std::string shown = px3700::service::ShownText(value.get_ref<const std::string&>());
    if (!quote && !shown.empty() && shown.find_first_of(" \"=") == std::string::npos)
        return shown;
    std::string out = "\"";
    for (char c : shown) {
        if (c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

void Log::Event(std::string_view event, std::initializer_list<Field> fields) {
    const std::string now = store::LocalText(std::chrono::system_clock::now());
    std::string line;
    if (format_ == LogFormat::json) {
        nlohmann::ordered_json j;
        j["time"] = now;
        j["event"] = std::string(event);
        for (const auto& [key, value] : fields)
            j[key] = value;
        line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = now + " " + std::string(event);
        for (const auto& [key, value] : fields)
            line += std::string(" ") + key + "=" + TextValue(value);
    }
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

} // namespace px3700::service
