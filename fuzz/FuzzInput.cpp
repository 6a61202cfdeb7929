// Splitting a fuzz input into frames, and the soundness of a request frame.
#include "FuzzInput.h"

#include <cstdio>

#include "px3700/wire/Checksum.h"
#include "px3700/wire/Limits.h"

namespace px3700::fuzz {

namespace {

std::string WithChecksum(const std::string& text) {
    char digits[px3700::wire::kMaxChecksumChars + 1];
    px3700::wire::ChecksumText(px3700::wire::Checksum(text), digits);
    return text + digits;
}

} // namespace

std::vector<Piece> Pieces(const std::uint8_t* data, std::size_t size, int terminal) {
    char head[16];
    std::snprintf(head, sizeof head, "L%03d:", terminal);
    std::vector<Piece> pieces;
    std::string piece;
    // The extra step at i == size closes the last piece, which has no '\n' after it; an empty
    // input thus still gives one frame with an empty body.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '\n') {
            piece.push_back(static_cast<char>(data[i]));
            continue;
        }
        if (piece == "~")
            pieces.emplace_back(std::nullopt);
        else if (!piece.empty() && piece[0] == '!')
            pieces.emplace_back(piece.substr(1));
        else
            pieces.emplace_back(WithChecksum(head + piece + ",") + "\r");
        piece.clear();
    }
    return pieces;
}

std::string FrameFault(const std::string& frame) {
    if (frame.size() > px3700::wire::kBufferSize - 1)
        return "longer than 79 bytes";
    // The shortest frame let through has one character of text: 5 for the head, 1, the comma, 4
    // digits and the CR make 12.
    if (frame.size() < 12 || frame.back() != '\r')
        return "does not end with a CR";
    // The length 3 keeps the NUL in the set; the first hit must be the closing CR.
    if (frame.find_first_of(std::string("\r\n\0", 3)) != frame.size() - 1)
        return "a CR, LF or NUL inside";
    if (frame[0] != 'L' || frame.find(':') == std::string::npos)
        return "no head";
    // The text may hold commas of its own, so the last one marks where the checksum starts; the
    // sum covers that comma too.
    const std::size_t comma = frame.rfind(',');
    if (comma == std::string::npos)
        return "no checksum";
    const std::string text = frame.substr(0, comma + 1);
    if (WithChecksum(text) + "\r" != frame)
        return "wrong checksum";
    return "";
}

} // namespace px3700::fuzz
