// The frame of a reply body, and of a request, as it goes on the line, for tests
// on every platform.
#pragma once

#include <cstddef>
#include <string>

#include "px3700/wire/Checksum.h"

namespace px3700::testing {

// The frame of a reply body: body, its checksum in four digits (or more for a
// negative sum), and a CR, as a terminal frames a reply. The checksum is the
// protocol library's; ReplyCases.h holds replies as literal bytes.
inline std::string Framed(const std::string& body) {
    char digits[wire::kMaxChecksumChars + 1];
    const std::size_t length = wire::ChecksumText(wire::Checksum(body), digits);
    return body + std::string(digits, length) + "\r";
}

// The request frame of a command text for terminal 1, as the terminal must
// receive it.
inline std::string Request(const std::string& command) {
    return Framed("L001:" + command + ",");
}

} // namespace px3700::testing
