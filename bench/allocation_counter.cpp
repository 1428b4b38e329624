#include "bench/allocation_counter.h"

#include <atomic>
#include <cstddef>

#ifdef LUMIVAR_COUNT_ALLOCATIONS

// glibc's own allocator, under the names it keeps for whoever replaces malloc.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<uint64_t> calls{0};
std::atomic<uint64_t> bytes{0};

void count(size_t size) {
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace

// Exported, so that the loaded plug-in's calls land here too.
extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t size) noexcept {
    count(size);
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t count_, size_t size) noexcept {
    count(count_ * size);
    return __libc_calloc(count_, size);
}
__attribute__((visibility("default"))) void* realloc(void* pointer, size_t size) noexcept {
    count(size);
    return __libc_realloc(pointer, size);
}
__attribute__((visibility("default"))) void free(void* pointer) noexcept {
    __libc_free(pointer);
}
}

namespace lumivar::bench {

AllocationCount allocationsSoFar() {
    return {calls.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed)};
}

}  // namespace lumivar::bench

#else  // sanitizers bring their own allocator; nothing is counted

namespace lumivar::bench {

AllocationCount allocationsSoFar() {
    return {};
}

}  // namespace lumivar::bench

#endif
