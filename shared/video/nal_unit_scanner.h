// The NAL units of one H.264 access unit in Annex B form: each unit's type and where its bytes
// lie in the message. Only the 4-byte start code 00 00 00 01 separates units, and the scan ends
// at the first coded slice, so its cost depends on the headers, not on the picture data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "shared/video/nal_unit_type.h"

namespace lumivar {

// One NAL unit: offsets into the scanned message (nothing is copied). Its bytes are
// message[start .. end): header byte first, start code excluded.
struct NALU {
    uint8_t type = 0;            // nal_unit_type, the low five bits of the header byte
    int64_t start = 0;           // offset of the header byte, right after the start code
    std::optional<int64_t> end;  // one past the last byte; present in every unit returned

    friend bool operator==(const NALU&, const NALU&) = default;
};

// The units of bytes[0 .. length) in message order. Bytes before the first start code belong to
// no unit. The first slice unit (type 1 or 5) runs to the end of the message and is the last
// unit; units after it are not looked for. Emulation-prevention bytes stay in place.
std::vector<NALU> scanNALUnits(const uint8_t* bytes, size_t length);

}  // namespace lumivar
