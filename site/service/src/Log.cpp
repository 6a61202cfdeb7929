// Writing the service's events, one line each.
#include "px3700/service/Log.h"

#include <chrono>

#include "px3700/store/Time.h"

namespace px3700::service {

namespace {

// A text value as `key=value`, quoted when it holds a blank, a quote or '='.
std::string TextValue(const nlohmann::json& value) {
    if (!value.is_string())
        return value.dump();
    const std::string& s = value.get_ref<const std::string&>();
    if (!s.empty() && s.find_first_of(" \"=\t\n") == std::string::npos)
        return s;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
