#include "shared/video/annex_b.h"

#include "shared/video/nal_unit_type.h"

namespace lumivar {
namespace {

// Offset of the first 00 00 01 at or after from; the stream's size when there is none.
size_t nextStartCode(std::span<const uint8_t> stream, size_t from) {
    for (size_t i = from; i + 3 <= stream.size(); ++i) {
        // A byte above 1 at i + 2 rules out a start code at i, i + 1 and i + 2.
        if (stream[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            return i;
        }
    }
    return stream.size();
}

}  // namespace

std::vector<AnnexBUnit> splitAnnexB(std::span<const uint8_t> stream) {
    std::vector<AnnexBUnit> units;
    for (size_t code = nextStartCode(stream, 0); code < stream.size();) {
        const size_t begin = code + 3;
        code = nextStartCode(stream, begin);
        size_t end = code;
        while (end > begin && stream[end - 1] == 0) {
            --end;
        }
        if (end > begin) {
            units.push_back({begin, end - begin, nalUnitType(stream[begin])});
        }
    }
    return units;
}

bool isIdrAccessUnit(std::span<const uint8_t> stream) {
    // Slices follow the parameter sets, so the first slice header decides and the picture data
    // behind it is never read.
    for (size_t code = nextStartCode(stream, 0); code + 3 < stream.size();
         code = nextStartCode(stream, code + 3)) {
        const uint8_t type = nalUnitType(stream[code + 3]);
        if (isSliceType(type)) {
            return type == kNALUTypeIDRSlice;
        }
    }
    return false;
}

}  // namespace lumivar
