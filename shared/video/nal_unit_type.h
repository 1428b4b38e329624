// The nal_unit_type values Lumivar looks at (ITU-T H.264 Table 7-1) and how to read them from a
// NAL unit header byte. Header-only, so that any layer above platform can use it without linking.
#pragma once

#include <cstdint>

namespace lumivar {

inline constexpr uint8_t kNALUTypeSlice = 1;     // coded slice of a non-IDR picture
inline constexpr uint8_t kNALUTypeIDRSlice = 5;  // coded slice of an IDR picture
inline constexpr uint8_t kNALUTypeSEI = 6;       // supplemental enhancement information
inline constexpr uint8_t kNALUTypeSPS = 7;       // sequence parameter set
inline constexpr uint8_t kNALUTypePPS = 8;       // picture parameter set
inline constexpr uint8_t kNALUTypeAUD = 9;       // access unit delimiter

// nal_unit_type: the low five bits of the header byte, below forbidden_zero_bit and
// nal_ref_idc.
[[nodiscard]] constexpr uint8_t nalUnitType(uint8_t headerByte) {
    return static_cast<uint8_t>(headerByte & 0x1F);
}

// A header byte with nal_ref_idc (0 to 3) above nal_unit_type.
[[nodiscard]] constexpr uint8_t nalUnitHeaderByte(uint8_t nalRefIdc, uint8_t type) {
    return static_cast<uint8_t>(((nalRefIdc & 0x03) << 5) | nalUnitType(type));
}

// A coded slice of a picture (IDR or not): the unit that carries the picture data.
[[nodiscard]] constexpr bool isSliceType(uint8_t type) {
    return type == kNALUTypeSlice || type == kNALUTypeIDRSlice;
}

}  // namespace lumivar
