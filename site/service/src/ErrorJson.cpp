// Carrying a host-engine error through the API's JSON.
#include "px3700/service/ErrorJson.h"

#include "px3700/service/Values.h"

namespace px3700::service {

namespace {

// Every kind of the enumeration, in its order, for the way back from a name.
constexpr host::Errc kLastKind = host::Errc::wrong_terminal;

} // namespace

// The detail is Latin-1, and JSON strings are UTF-8, so the bytes are converted here and converted
// back in ErrorFromJson.
nlohmann::ordered_json ErrorJson(const std::string& command, const host::Error& error) {
    return {{"command", command},
            {"kind", host::Name(error.code)},
            {"reason", error.reason},
            {"bytes", px3700::service::Latin1ToUtf8(error.detail())}};
}

// Only "kind" is required. A missing reason counts as 0 and missing bytes as empty, but either one
// with a wrong type rejects the whole object. A command that is not a string is merely passed
// over.
std::optional<StepError> ErrorFromJson(const nlohmann::ordered_json& j) {
    if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string())
        return std::nullopt;
    const std::string kind = j["kind"].get<std::string>();
    std::optional<host::Errc> code;
    // Names are compared over the values from 0 to kLastKind, so the enumeration must run without
    // gaps and kLastKind must be its last value; a kind added after it would not be recognised.
    for (int c = 0; c <= static_cast<int>(kLastKind); ++c)
        if (kind == host::Name(static_cast<host::Errc>(c)))
            code = static_cast<host::Errc>(c);
    if (!code)
        return std::nullopt;
    long reason = 0;
    if (j.contains("reason")) {
        if (!j["reason"].is_number_integer())
            return std::nullopt;
        reason = j["reason"].get<long>();
    }
    std::string bytes;
    if (j.contains("bytes")) {
        if (!j["bytes"].is_string())
            return std::nullopt;
        // Fails for a character above U+00FF, which no single byte of a reply can stand for.
        const auto latin1 = px3700::service::Utf8ToLatin1(j["bytes"].get<std::string>());
        if (!latin1)
            return std::nullopt;
        bytes = *latin1;
    }
    StepError step;
    if (j.contains("command") && j["command"].is_string())
        step.command = j["command"].get<std::string>();
    step.error = host::Error(*code, reason, bytes);
    return step;
}

} // namespace px3700::service
