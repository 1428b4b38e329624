// The largest picture the system takes from a phone: a side above it is no camera's, and raw
// buffers for it would not fit in memory for every consumer. Sizes are checked against it
// before they are offered, decoded or allocated.
#pragma once

namespace lumivar {

inline constexpr int kLargestPictureSide = 8192;

// True for a positive size within kLargestPictureSide on both sides.
[[nodiscard]] constexpr bool isPlausiblePictureSize(int width, int height) {
    return width > 0 && height > 0 && width <= kLargestPictureSide && height <= kLargestPictureSide;
}

}  // namespace lumivar
