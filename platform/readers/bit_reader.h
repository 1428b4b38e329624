// BitReader: reads an H.264 RBSP bit by bit, most significant bit first: fixed-width fields u(n),
// flags, and the exp-Golomb codes ue(v) and se(v). Reading past the end, or an exp-Golomb code
// whose value does not fit 32 bits, sets a failure flag that stays set; such reads and every
// later one return zero, so a parser reads a run of fields and checks ok() once afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumivar {

class BitReader {
  public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool ok() const { return !failed_; }
    size_t bitsRemaining() const { return failed_ ? 0 : bytes_.size() * 8 - position_; }

    // u(n) for n from 0 to 32.
    uint32_t bits(unsigned count) {
        if (count > 32 || count > bitsRemaining()) {
            failed_ = true;
            return 0;
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            value = (value << 1) | nextBit();
        }
        return value;
    }
    bool flag() { return bits(1) != 0; }
    void skip(size_t count) {
        if (count > bitsRemaining()) {
            failed_ = true;
            return;
        }
        position_ += count;
    }

    // ue(v): leadingZeroBits zeros, a one, then leadingZeroBits bits; 2^lz - 1 + those bits.
    uint32_t ue() {
        unsigned leadingZeros = 0;
        while (!failed_ && bits(1) == 0) {
            if (++leadingZeros > 31) {
                failed_ = true;  // the value would not fit 32 bits
            }
        }
        if (failed_) {
            return 0;
        }
        const uint64_t value = ((uint64_t{1} << leadingZeros) - 1) + bits(leadingZeros);
        return failed_ ? 0 : static_cast<uint32_t>(value);
    }
    // se(v): ue(v) k mapped to (-1)^(k+1) * ceil(k / 2).
    int32_t se() {
        const uint32_t k = ue();
        const int64_t magnitude = (int64_t{k} + 1) / 2;
        return static_cast<int32_t>((k & 1) != 0 ? magnitude : -magnitude);
    }

  private:
    uint32_t nextBit() {
        const uint8_t byte = bytes_[position_ / 8];
        const unsigned shift = 7 - static_cast<unsigned>(position_ % 8);
        ++position_;
        return (byte >> shift) & 1u;
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace lumivar
