#include "tools/phone/annex_b.h"

#include <algorithm>

namespace lumivar::phone {

namespace {

// Offset of the next 00 00 01 at or after from, or the stream size.
size_t findStartCode(std::span<const uint8_t> stream, size_t from) {
    for (size_t i = from; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            return i;
        }
    }
    return stream.size();
}

}  // namespace

std::vector<NalUnitSpan> findNalUnits(std::span<const uint8_t> stream) {
    std::vector<NalUnitSpan> units;
    size_t code = findStartCode(stream, 0);
    while (code < stream.size()) {
        const size_t begin = code + 3;
        const size_t next = findStartCode(stream, begin);
        size_t end = next;
        // The last byte of a NAL unit is never zero, so zeros before a start code belong to
        // it (the first byte of a four-byte code, or trailing_zero_8bits).
        while (end > begin && stream[end - 1] == 0) {
            --end;
        }
        if (end > begin) {
            units.push_back({begin, end - begin, static_cast<uint8_t>(stream[begin] & 0x1F)});
        }
        code = next;
    }
    return units;
}

void appendWithLongStartCode(std::vector<uint8_t>& out, std::span<const uint8_t> nalUnit) {
    static constexpr uint8_t startCode[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), nalUnit.begin(), nalUnit.end());
}

std::vector<uint8_t> withLongStartCodes(std::span<const uint8_t> stream) {
    std::vector<uint8_t> out;
    out.reserve(stream.size() + 16);
    for (const NalUnitSpan& unit : findNalUnits(stream)) {
        appendWithLongStartCode(out, stream.subspan(unit.offset, unit.size));
    }
    return out;
}

bool containsIdrSlice(std::span<const uint8_t> stream) {
    // Slices come after the parameter sets, so the first slice header decides and the picture
    // data after it is never looked at.
    for (size_t code = findStartCode(stream, 0); code + 3 < stream.size();
         code = findStartCode(stream, code + 3)) {
        const uint8_t type = stream[code + 3] & 0x1F;
        if (type == 1 || type == 5) {
            return type == 5;
        }
    }
    return false;
}

}  // namespace lumivar::phone
