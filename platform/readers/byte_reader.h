// ByteReader: reads big- and little-endian integers and byte spans from a bounded buffer. A read
// past the end sets a failure flag that stays set; such reads and every later one return zero or
// an empty span, so a caller runs a series of reads and checks ok() once afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivar {

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const uint8_t* bytes, size_t length) : bytes_(bytes, length) {}

    [[nodiscard]] bool ok() const { return !failed_; }
    size_t position() const { return position_; }
    size_t remaining() const { return failed_ ? 0 : bytes_.size() - position_; }

    uint8_t u8() { return static_cast<uint8_t>(readBigEndian(1)); }
    uint16_t u16be() { return static_cast<uint16_t>(readBigEndian(2)); }
    uint32_t u32be() { return static_cast<uint32_t>(readBigEndian(4)); }
    uint64_t u64be() { return readBigEndian(8); }
    uint16_t u16le() { return static_cast<uint16_t>(readLittleEndian(2)); }
    uint32_t u32le() { return static_cast<uint32_t>(readLittleEndian(4)); }
    uint64_t u64le() { return readLittleEndian(8); }

    // The next count bytes, pointing into the buffer (nothing is copied).
    std::span<const uint8_t> bytes(size_t count) {
        if (!take(count)) {
            return {};
        }
        return bytes_.subspan(position_ - count, count);
    }
    void skip(size_t count) { (void)take(count); }

  private:
    // Advances by count when that many bytes are left; otherwise fails for good.
    bool take(size_t count) {
        if (failed_ || count > bytes_.size() - position_) {
            failed_ = true;
            return false;
        }
        position_ += count;
        return true;
    }
    uint64_t readBigEndian(size_t width) {
        if (!take(width)) {
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = position_ - width; i < position_; ++i) {
            value = (value << 8) | bytes_[i];
        }
        return value;
    }
    uint64_t readLittleEndian(size_t width) {
        if (!take(width)) {
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = position_; i > position_ - width; --i) {
            value = (value << 8) | bytes_[i - 1];
        }
        return value;
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace lumivar
