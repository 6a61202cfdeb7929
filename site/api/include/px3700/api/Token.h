// The service's API token: made at the first start in the state folder,
// readable by the service's user and group only, and compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace px3700::api {

// The token kept in the file at `path`: read when the file is there, else
// made from the system's random source and written there with mode 0640
// (created exclusively, so that two services starting at once keep one).
// Throws std::runtime_error naming the path when the file cannot be read or
// made, is not a regular file, is readable or writable by others than its
// owner and group, or holds no token.
std::string LoadOrCreateToken(const std::string& path);

// Whether `given` is `token`, in a time that depends on the token's length
// only, never on where the two first differ. Thread safe.
bool SameToken(std::string_view given, std::string_view token) noexcept;

} // namespace px3700::api
