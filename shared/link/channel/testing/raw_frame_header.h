// Tests: a frame header with whatever fields a test asks for, among them the ones the link
// refuses (another protocol version, a payload above the limit), with the tag left 0.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivar::testing {

inline std::vector<uint8_t> rawFrameHeader(uint32_t version, uint32_t type, uint32_t length) {
    std::vector<uint8_t> bytes;
    for (uint32_t value : {version, type, 0u, length}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return bytes;
}

}  // namespace lumivar::testing
