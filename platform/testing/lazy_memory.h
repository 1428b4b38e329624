// Tests: a large block of zeroed memory that uses memory only for the pages touched, so that a
// test can hand code a buffer of gigabytes and show that it reads no more than it should. The
// block is unmapped when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumivar::testing {

class LazyMemory {
  public:
    // size bytes of zeros, none of them backed by memory or swap until touched; empty when the
    // system has no such stretch of address space (or size is zero).
    [[nodiscard]] static std::optional<LazyMemory> allocate(size_t size);

    LazyMemory(LazyMemory&& other) noexcept;
    LazyMemory& operator=(LazyMemory&& other) noexcept;
    LazyMemory(const LazyMemory&) = delete;
    LazyMemory& operator=(const LazyMemory&) = delete;
    ~LazyMemory();

    // Null and zero once moved from.
    [[nodiscard]] uint8_t* data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }

  private:
    LazyMemory(uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lumivar::testing
