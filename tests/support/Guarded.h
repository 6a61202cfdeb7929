// A caller's area with guard bytes behind it that nothing may touch: what a test
// passes where the code under test must stay within the area's size.
#pragma once

#include <cstddef>
#include <cstring>

namespace px3700::testing {

template <std::size_t N> struct Guarded {
    Guarded() { std::memset(this, '#', sizeof *this); }
    // Whether every byte behind the area still holds its guard.
    bool GuardIntact() const {
        for (char c : guard)
            if (c != '#')
                return false;
        return true;
    }
    char out[N];
    char guard[16];
};

} // namespace px3700::testing
