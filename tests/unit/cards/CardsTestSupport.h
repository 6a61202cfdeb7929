// What the card-memory and memory-configuration tests share.
#pragma once

#include <string>
#include <vector>

#include "ScriptedLine.h"

namespace px3700::testing {

using Texts = std::vector<std::string>;

// A reply body of terminal 1: the head with a reply code and the fields, each
// followed by its comma (the checksum is added by Framed or Answer).
inline std::string Body(char code, const std::vector<std::string>& fields) {
    std::string body = std::string("L001:") + code + ",";
    for (const std::string& field : fields)
        body += field + ",";
    return body;
}

} // namespace px3700::testing
