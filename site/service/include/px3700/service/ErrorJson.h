// A host-engine error as the service's API sends it, and back: so that a
// client of the API tells a refusal, a silence or a malformed reply exactly as
// the program tells them on a line of its own (Failure.h).
//
//   {"command": "A?", "kind": "refused", "reason": 9, "bytes": "L001:E,9,0493\r"}
//
// `kind` is host::Name of the error's code, `reason` its reason, `bytes` its
// detail (Latin-1, carried as UTF-8), `command` the command text of the step
// that failed.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "px3700/host/Error.h"

namespace px3700::service {

// The error of the step `command` as JSON. Never throws but std::bad_alloc.
nlohmann::ordered_json ErrorJson(const std::string& command, const host::Error& error);

// The error that ErrorJson made, with the command of its step; none when `j`
// is no such object (a kind not known, a reason or bytes of the wrong type).
// Never throws but std::bad_alloc.
struct StepError {
    std::string command;
    host::Error error;
};
std::optional<StepError> ErrorFromJson(const nlohmann::ordered_json& j);

} // namespace px3700::service
