#include "shared/video/nal_unit_scanner.h"

namespace lumivar {
namespace {

bool isStartCode(const uint8_t* at) {
    return at[0] == 0 && at[1] == 0 && at[2] == 0 && at[3] == 1;
}

}  // namespace

std::vector<NALU> scanNALUnits(const uint8_t* bytes, size_t length) {
    std::vector<NALU> units;
    if (bytes == nullptr || length < 5) {
        return units;
    }
    units.reserve(8);  // a phone's access unit has a handful of units: one allocation
    const auto messageEnd = static_cast<int64_t>(length);
    // The last position examined is length - 5: a start code there still has a header byte.
    for (size_t i = 0; i + 5 <= length; ++i) {
        if (!isStartCode(bytes + i)) {
            continue;
        }
        if (!units.empty()) {
            units.back().end = static_cast<int64_t>(i);
        }
        const uint8_t type = nalUnitType(bytes[i + 4]);
        units.push_back(NALU{type, static_cast<int64_t>(i) + 4, std::nullopt});
        if (isSliceType(type)) {
            break;
        }
    }
    if (!units.empty()) {
        units.back().end = messageEnd;
    }
    return units;
}

}  // namespace lumivar
