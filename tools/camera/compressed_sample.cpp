/*
 * Takes samples and format descriptions apart without copying: the spans returned point into the
 * sample's block buffer, the given data or the description, and are valid only as long as those
 * are. A coded sample goes through sampleBytes, then splitLengthPrefixed with the lengthSize that
 * parameterSetsOf reports, and the resulting units can be given to startsSequence.
 */
#include "tools/camera/compressed_sample.h"

#include <algorithm>

#include "platform/readers/byte_reader.h"
#include "shared/video/nal_unit_type.h"

namespace lumivar {
namespace {

// An empty unit counts as type 0, which is none of the types looked for here (5 for an IDR slice,
// 7 for SPS, 8 for PPS).
uint8_t nalType(std::span<const uint8_t> unit) {
    return unit.empty() ? 0 : nalUnitType(unit[0]);
}

// The value of a big-endian length field of 1, 2 or 4 bytes.
size_t readLength(ByteReader& reader, int lengthSize) {
    // The default stands for 4 bytes: splitLengthPrefixed has refused other sizes before it calls
    // this.
    switch (lengthSize) {
        case 1:
            return reader.u8();
        case 2:
            return reader.u16be();
        default:
            return reader.u32be();
    }
}

}  // namespace

bool isPictureSample(CMSampleBufferRef sample) {
    return CMSampleBufferGetImageBuffer(sample) != nullptr;
}

std::span<const uint8_t> sampleBytes(CMSampleBufferRef sample) {
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
    if (block == nullptr || CMBlockBufferGetDataLength(block) == 0) {
        return {};
    }
    size_t contiguous = 0;
    size_t total = 0;
    char* data = nullptr;
    // A block buffer may be made of several pieces. If the first does not cover the total, the
    // pointer is good for part of the data only, so the result is empty.
    if (CMBlockBufferGetDataPointer(block, 0, &contiguous, &total, &data) != noErr ||
        data == nullptr || contiguous != total) {
        return {};
    }
    return {reinterpret_cast<const uint8_t*>(data), total};
}

std::optional<std::vector<std::span<const uint8_t>>> splitLengthPrefixed(
    std::span<const uint8_t> data, int lengthSize) {
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) {
        return std::nullopt;
    }
    // With lengthSize 4, the bytes 00 00 00 02 65 88 give one unit, 65 88. Empty data gives an
    // empty list, not nullopt, and a length of zero gives an empty unit.
    std::vector<std::span<const uint8_t>> units;
    ByteReader reader(data);
    while (reader.remaining() > 0) {
        const size_t length = readLength(reader, lengthSize);
        const std::span<const uint8_t> unit = reader.bytes(length);
        if (!reader.ok()) {
            return std::nullopt;  // the data ends inside a length field or a unit
        }
        units.push_back(unit);
    }
    return units;
}

std::optional<H264ParameterSets> parameterSetsOf(CMFormatDescriptionRef format) {
    if (CMFormatDescriptionGetMediaSubType(format) != kCMVideoCodecType_H264) {
        return std::nullopt;
    }
    size_t count = 0;
    int lengthSize = 0;
    // Asks with null pointers for the set itself, to learn just the count and the length-field
    // size.
    if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, &count,
                                                           &lengthSize) != noErr) {
        return std::nullopt;
    }
    H264ParameterSets sets;
    sets.lengthSize = lengthSize;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* pointer = nullptr;
        size_t size = 0;
        if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, i, &pointer, &size, nullptr,
                                                               nullptr) != noErr) {
            return std::nullopt;
        }
        const std::span<const uint8_t> unit(pointer, size);
        if (nalType(unit) == kNALUTypeSPS) {
            sets.sps.push_back(unit);
        } else if (nalType(unit) == kNALUTypePPS) {
            sets.pps.push_back(unit);
        }
    }
    // A decoder needs both kinds, so a description with one of them is treated as having none.
    if (sets.sps.empty() || sets.pps.empty()) {
        return std::nullopt;
    }
    return sets;
}

bool startsSequence(const std::vector<std::span<const uint8_t>>& units) {
    // Looks at the units in turn because others, such as parameter sets, may stand before the IDR
    // slice.
    return std::any_of(units.begin(), units.end(), [](std::span<const uint8_t> unit) {
        return nalType(unit) == kNALUTypeIDRSlice;
    });
}

}  // namespace lumivar
