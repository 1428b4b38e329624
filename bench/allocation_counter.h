// Counts every heap allocation the process makes (malloc, calloc, realloc and, through them,
// operator new), in this executable and in every library and plug-in it loads. Linking this
// file in is what turns the counting on; in sanitizer builds nothing is counted (all zero).
#pragma once

#include <cstdint>

namespace lumivar::bench {

struct AllocationCount {
    uint64_t calls = 0;
    uint64_t bytes = 0;
};

[[nodiscard]] AllocationCount allocationsSoFar();

}  // namespace lumivar::bench
