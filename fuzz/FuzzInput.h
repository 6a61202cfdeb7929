// A fuzz input as a sequence of frames: pieces split at '\n'. A piece is the
// body of a frame that the target closes with the head, the checksum and a CR,
// so that most inputs get past the checksum and reach the logic behind it; a
// piece that begins with '!' goes on the line as it stands (its CR included
// only if it holds one), to reach what a spoiled frame does; the piece "~" is a
// frame that never comes (silence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace px3700::fuzz {

// One frame of the sequence: the bytes on the line, or nothing for silence.
using Piece = std::optional<std::string>;

// The pieces of data[0..size), each body framed as "L%03d:" + body + "," and its
// checksum ("%04d") and a CR, with `terminal` in the head.
std::vector<Piece> Pieces(const std::uint8_t* data, std::size_t size, int terminal);

// Whether a request frame is sound: 'L', three digits, ':', text, ',', its
// checksum and one CR at the end, at most 79 bytes, no LF and no NUL. Empty when
// sound, else what is wrong.
std::string FrameFault(const std::string& frame);

} // namespace px3700::fuzz
