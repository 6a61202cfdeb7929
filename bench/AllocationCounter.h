// Heap allocations of the whole process, counted by the global operator new that
// the benchmark binary puts in place of the library's own.
#pragma once

#include <cstdint>

namespace px3700::bench {

struct HeapCount {
    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
};

// Every allocation through operator new (any form) since the program started.
HeapCount HeapAllocations();

inline HeapCount operator-(const HeapCount& a, const HeapCount& b) {
    return {a.allocations - b.allocations, a.bytes - b.bytes};
}
inline HeapCount& operator+=(HeapCount& a, const HeapCount& b) {
    a.allocations += b.allocations;
    a.bytes += b.bytes;
    return a;
}

} // namespace px3700::bench
