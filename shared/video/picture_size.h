// A picture's size, and the largest picture the system takes from a phone: a side above it is
// no camera's, and raw buffers for it would not fit in memory for every consumer. Sizes are
// checked against it before they are offered, decoded or allocated.
#pragma once

namespace lumivar {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

inline constexpr int kLargestPictureSide = 8192;

// True for a positive size within kLargestPictureSide on both sides.
[[nodiscard]] constexpr bool isPlausiblePictureSize(int width, int height) {
    return width > 0 && height > 0 && width <= kLargestPictureSide && height <= kLargestPictureSide;
}

}  // namespace lumivar
