// The style of the program's and the API's JSON for machines.
#include "px3700/service/MachineJson.h"

#include <cctype>

namespace px3700::service {

std::string MachineKey(std::string_view key) {
    // A record field's name is the terminal's, kept as it is.
    if (key.empty() || std::isupper(static_cast<unsigned char>(key.front())))
        return std::string(key);
    std::string out;
    out.reserve(key.size() + 4);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (std::isupper(c)) {
            if (out.empty() || out.back() != '_')
                out += '_';
            out += static_cast<char>(std::tolower(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

MachineJson MachineStyle(const MachineJson& value) {
    if (value.is_array()) {
        MachineJson out = MachineJson::array();
        for (const auto& item : value)
            out.push_back(MachineStyle(item));
        return out;
    }
    if (!value.is_object())
        return value;
    MachineJson out = MachineJson::object();
    for (const auto& item : value.items())
        out[MachineKey(item.key())] = MachineStyle(item.value());
    return out;
}

std::string MachineLine(const MachineJson& value) {
    return MachineStyle(value).dump(-1, ' ', false, MachineJson::error_handler_t::replace);
}

MachineJson ErrorObject(std::string_view code, std::string_view message, std::string_view reply) {
    MachineJson error = MachineJson::object();
    error["code"] = std::string(code);
    error["message"] = std::string(message);
    if (!reply.empty())
        error["reply"] = std::string(reply);
    return error;
}

std::string CardText(std::int64_t code) {
    return std::to_string(code);
}

} // namespace px3700::service
