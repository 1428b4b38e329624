// Reads the displayed picture size from an H.264 sequence parameter set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/format_description.h"

namespace lumivar::platform {

// nalUnit is the whole SPS NAL unit (header byte first, emulation-prevention bytes in place).
// The size is the coded size less the frame cropping. nullopt when the unit is cut short, a
// field is out of its range, or the cropping leaves no picture.
std::optional<CMVideoDimensions> h264PictureSize(std::span<const uint8_t> nalUnit);

}  // namespace lumivar::platform
