// Reading what a camera stream delivers: whether a sample is a picture (the black picture) or
// coded H.264, the length-prefixed NAL units of a coded sample, whether it starts a picture
// sequence (an IDR slice), and the parameter sets of its format description.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

// A sample that carries a picture instead of coded bytes.
[[nodiscard]] bool isPictureSample(CMSampleBufferRef sample);

// The sample's bytes when they are contiguous; empty otherwise (also for pictures).
[[nodiscard]] std::span<const uint8_t> sampleBytes(CMSampleBufferRef sample);

// The NAL units of length-prefixed data (lengthSize 1, 2 or 4); nullopt when a length runs past
// the end or the data ends inside a length field.
[[nodiscard]] std::optional<std::vector<std::span<const uint8_t>>> splitLengthPrefixed(
    std::span<const uint8_t> data, int lengthSize);

// The length-field size and the parameter sets (SPS first, as the description holds them) of an
// H.264 description; nullopt for any other description.
struct H264ParameterSets {
    int lengthSize = 4;
    std::vector<std::span<const uint8_t>> sps;  // point into the description
    std::vector<std::span<const uint8_t>> pps;
};
[[nodiscard]] std::optional<H264ParameterSets> parameterSetsOf(CMFormatDescriptionRef format);

// True when one of the units is an IDR slice.
[[nodiscard]] bool startsSequence(const std::vector<std::span<const uint8_t>>& units);

}  // namespace lumivar
