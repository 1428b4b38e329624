/*
 * Rebuilds an access unit in two passes: the first stores its SPS and PPS and adds up sizes, the
 * second copies the remaining units behind the stored sets. These sets carry over between calls,
 * so access units must come in stream order.
 */
#include "shared/video/parameter_set_repeater.h"

#include "shared/video/nal_unit_type.h"

namespace lumivar {
namespace {

constexpr size_t kStartCodeSize = 4;

bool isRewritten(uint8_t type) {
    return type == kNALUTypeSPS || type == kNALUTypePPS || type == kNALUTypeAUD;
}

}  // namespace

std::vector<uint8_t> ParameterSetRepeater::accessUnit(std::span<const uint8_t> stream,
                                                      std::span<const AnnexBUnit> units) {
    // An upper bound: units that are later dropped are counted too.
    size_t size = 2 * kStartCodeSize;
    for (const AnnexBUnit& unit : units) {
        const std::span<const uint8_t> bytes = unit.bytesIn(stream);
        if (unit.type == kNALUTypeSPS) {
            sps_.assign(bytes.begin(), bytes.end());
        } else if (unit.type == kNALUTypePPS) {
            pps_.assign(bytes.begin(), bytes.end());
        }
        size += kStartCodeSize + unit.size;
    }
    // A set that arrives alone stays stored, so a later call can complete the pair.
    if (sps_.empty() || pps_.empty()) {
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(size + sps_.size() + pps_.size());
    appendWithStartCode(out, sps_);
    appendWithStartCode(out, pps_);
    for (const AnnexBUnit& unit : units) {
        if (!isRewritten(unit.type)) {
            appendWithStartCode(out, unit.bytesIn(stream));
        }
    }
    return out;
}

std::vector<uint8_t> ParameterSetRepeater::accessUnit(std::span<const uint8_t> annexB) {
    return accessUnit(annexB, splitAnnexB(annexB));
}

}  // namespace lumivar
