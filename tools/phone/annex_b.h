// H.264 byte-stream helpers for what the simulator sends: finding the NAL units of an Annex B
// stream (three- or four-byte start codes) and writing them back with four-byte start codes
// only, which is the form the Mac side looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivar::phone {

struct NalUnitSpan {
    size_t offset = 0;  // of the NAL header byte
    size_t size = 0;    // header byte included, start code and trailing zero bytes excluded
    uint8_t type = 0;   // nal_unit_type
};

// In stream order; bytes before the first start code are skipped, empty units dropped.
[[nodiscard]] std::vector<NalUnitSpan> findNalUnits(std::span<const uint8_t> stream);

// Every unit preceded by 00 00 00 01.
[[nodiscard]] std::vector<uint8_t> withLongStartCodes(std::span<const uint8_t> stream);
void appendWithLongStartCode(std::vector<uint8_t>& out, std::span<const uint8_t> nalUnit);

// True when the first slice of the stream is a slice of an IDR picture.
[[nodiscard]] bool containsIdrSlice(std::span<const uint8_t> stream);

}  // namespace lumivar::phone
