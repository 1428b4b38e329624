// Reads the displayed picture size from an H.264 sequence parameter set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumivar::platform {

// Width and height in pixels, as a video format description holds them.
struct H264PictureSize {
    int32_t width;
    int32_t height;
};

// nalUnit is the whole SPS NAL unit (header byte first, emulation-prevention bytes in place).
// The size is the coded size less the frame cropping. nullopt when the unit is cut short, a
// field is out of its range, or the cropping leaves no picture.
std::optional<H264PictureSize> h264PictureSize(std::span<const uint8_t> nalUnit);

}  // namespace lumivar::platform
