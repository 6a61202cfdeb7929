// Control characters of outside text, escaped for a line of text.
#include "px3700/service/ShownText.h"

#include <cstdio>

namespace px3700::service {

namespace {

void Hex(std::string& out, unsigned code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", code);
    out += hex;
}

// The length of the UTF-8 sequence at `at` (its code in `code`), or 0 when
// the bytes there are not one.
std::size_t Sequence(std::string_view text, std::size_t at, unsigned& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned least = 0;
    if (lead < 0x80)
        length = 1, code = lead;
    else if ((lead & 0xE0) == 0xC0)
        length = 2, code = lead & 0x1Fu, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, code = lead & 0x0Fu, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, code = lead & 0x07u, least = 0x10000;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and codes past U+10FFFF are no UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

std::string ShownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const std::size_t length = Sequence(text, at, code);
        if (length == 0) {
            Hex(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (code == '\r')
            out += "\\r";
        else if (code == '\n')
            out += "\\n";
        else if (code == '\\')
            out += "\\\\";
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            Hex(out, code);
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

} // namespace px3700::service
