// How deep a JSON text nests, found before it is parsed: the parser builds its
// values iteratively, but printing or walking a value recurses, so a file nested
// a hundred thousand levels deep would overflow the stack of whoever looks at it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace px3700::files {

// Deeper than any file the tools read needs (a scenario nests five levels).
constexpr std::size_t kMaxJsonDepth = 64;

// The offset of the first '[' or '{' that opens a level beyond `maxDepth`, or
// nothing when the text stays within it. Brackets inside strings do not count;
// the text need not be valid JSON (the parser judges that).
std::optional<std::size_t> TooDeepAt(std::string_view json, std::size_t maxDepth = kMaxJsonDepth);

} // namespace px3700::files
