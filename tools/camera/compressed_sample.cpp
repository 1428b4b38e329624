#include "tools/camera/compressed_sample.h"

#include <algorithm>

namespace lumivar {
namespace {

constexpr uint8_t kNALUnitTypeSPS = 7;
constexpr uint8_t kNALUnitTypePPS = 8;

uint8_t nalType(std::span<const uint8_t> unit) {
    return unit.empty() ? 0 : unit[0] & 0x1F;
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
    const auto fieldSize = static_cast<size_t>(lengthSize);
    std::vector<std::span<const uint8_t>> units;
    size_t offset = 0;
    while (offset < data.size()) {
        if (data.size() - offset < fieldSize) {
            return std::nullopt;
        }
        size_t length = 0;
        for (size_t i = 0; i < fieldSize; ++i) {
            length = (length << 8) | data[offset + i];
        }
        offset += fieldSize;
        if (length > data.size() - offset) {
            return std::nullopt;
        }
        units.push_back(data.subspan(offset, length));
        offset += length;
    }
    return units;
}

std::optional<H264ParameterSets> parameterSetsOf(CMFormatDescriptionRef format) {
    if (CMFormatDescriptionGetMediaSubType(format) != kCMVideoCodecType_H264) {
        return std::nullopt;
    }
    size_t count = 0;
    int lengthSize = 0;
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
        if (nalType(unit) == kNALUnitTypeSPS) {
            sets.sps.push_back(unit);
        } else if (nalType(unit) == kNALUnitTypePPS) {
            sets.pps.push_back(unit);
        }
    }
    if (sets.sps.empty() || sets.pps.empty()) {
        return std::nullopt;
    }
    return sets;
}

bool startsSequence(const std::vector<std::span<const uint8_t>>& units) {
    return std::any_of(units.begin(), units.end(), [](std::span<const uint8_t> unit) {
        return nalType(unit) == kNALUnitTypeIDR;
    });
}

}  // namespace lumivar
