#include "platform/testing/lazy_memory.h"

#include <sys/mman.h>

#include <utility>

namespace lumivar::testing {
namespace {

void unmap(uint8_t*& data, size_t& size) {
    if (data != nullptr) {
        ::munmap(data, size);
    }
    data = nullptr;
    size = 0;
}

}  // namespace

std::optional<LazyMemory> LazyMemory::allocate(size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    // Private anonymous pages start as zeros and get memory on first touch; MAP_NORESERVE also
    // leaves swap unreserved, so that a mapping larger than memory plus swap is still given.
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        return std::nullopt;
    }
    return LazyMemory(static_cast<uint8_t*>(memory), size);
}

LazyMemory::LazyMemory(LazyMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LazyMemory& LazyMemory::operator=(LazyMemory&& other) noexcept {
    if (this != &other) {
        unmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

LazyMemory::~LazyMemory() {
    unmap(data_, size_);
}

}  // namespace lumivar::testing
