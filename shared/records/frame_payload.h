// FramePayload: the bytes of one received message in one buffer, sized once for the length its
// header announced and not zero-filled, so that its pages cost memory only as bytes are written
// into them. Moves hand the buffer on; copies copy the bytes. The buffer comes from the default
// allocator, so a video message's block can become its sample's data (releaseBlock).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_allocated_block.h"

namespace lumivar {

class FramePayload {
  public:
    using value_type = uint8_t;
    using size_type = size_t;
    using iterator = uint8_t*;
    using const_iterator = const uint8_t*;

    FramePayload() = default;
    // size bytes with no particular value.
    explicit FramePayload(size_t size) : bytes_(allocateBlock(size)), size_(size) {}
    // A copy of bytes, for messages that were not read from a socket.
    explicit FramePayload(std::span<const uint8_t> bytes) : FramePayload(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), begin());
    }

    FramePayload(const FramePayload& other) : FramePayload(other.size_) {
        std::copy_n(other.data(), size_, data());
    }
    FramePayload(FramePayload&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    FramePayload& operator=(const FramePayload& other) {
        if (this != &other) {
            *this = FramePayload(other);
        }
        return *this;
    }
    FramePayload& operator=(FramePayload&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    ~FramePayload() = default;

    [[nodiscard]] uint8_t* data() { return bytes_.get(); }
    [[nodiscard]] const uint8_t* data() const { return bytes_.get(); }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] uint8_t& operator[](size_t index) { return bytes_[index]; }
    [[nodiscard]] uint8_t operator[](size_t index) const { return bytes_[index]; }
    [[nodiscard]] iterator begin() { return data(); }
    [[nodiscard]] iterator end() { return data() + size_; }
    [[nodiscard]] const_iterator begin() const { return data(); }
    [[nodiscard]] const_iterator end() const { return data() + size_; }

    // Hands the buffer on to its new owner, which frees it with the default allocator; the
    // payload is empty afterwards.
    [[nodiscard]] CFAllocatedBlock releaseBlock() {
        size_ = 0;
        return std::move(bytes_);
    }

    friend bool operator==(const FramePayload& a, const FramePayload& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    // The same bytes in a plain vector, as senders and tests hold them.
    friend bool operator==(const FramePayload& a, const std::vector<uint8_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    CFAllocatedBlock bytes_;
    size_t size_ = 0;
};

}  // namespace lumivar
