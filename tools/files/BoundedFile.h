// Reading an input file whole, safely: only a regular file, and only up to a
// size limit, so that a directory, a device (/dev/zero), a FIFO or a huge file
// given by mistake is refused with a message instead of read for ever, blocked
// on, or taken as an empty file. Shared by the host program and the simulator.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace px3700::files {

// The largest input file the tools read: a card memory of 65536 entries in CSV
// or JSON takes about 10 MB; the limit leaves room for comments and spacing.
constexpr std::size_t kMaxInputBytes = 16u * 1024u * 1024u;

// A file that was not read. what() names the file and the reason, e.g.
// "allow.d: not a regular file (a directory)" or
// "big.csv: larger than the limit of 16777216 bytes".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of the regular file at `path`, at most `limit` bytes.
// Throws FileError when the file cannot be opened or read, is not a regular file
// (directory, device, FIFO, socket; a symlink counts as what it points to), or
// holds more than `limit` bytes. Opening never blocks, not even on a FIFO.
// Thread safety: none needed; it touches nothing but the file.
std::string ReadBoundedFile(const std::string& path, std::size_t limit = kMaxInputBytes);

} // namespace px3700::files
