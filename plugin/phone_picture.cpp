/*
 * Answers two questions from a phone's settings: which picture size is active, or none when a side
 * lies outside 1 to kLargestPictureSide, and whether a given size stays within the advertised
 * formats.
 */
#include "plugin/phone_picture.h"

#include <algorithm>

#include "shared/video/picture_size.h"

namespace lumivar {

std::optional<PictureSize> chosenPictureSize(const Settings& settings) {
    const Camera::Format::Resolution& chosen = settings.activeResolution();
    const auto fits = [](int64_t side) { return side > 0 && side <= kLargestPictureSide; };
    if (!fits(chosen.width) || !fits(chosen.height)) {
        return std::nullopt;
    }
    return PictureSize{static_cast<int32_t>(chosen.width), static_cast<int32_t>(chosen.height)};
}

bool isAdvertisedPictureSize(const Settings& settings, PictureSize size) {
    if (!isPlausiblePictureSize(size.width, size.height)) {
        return false;
    }
    int64_t longest = 0;
    int64_t shortest = 0;
    for (const Camera& lens : settings.availableCameras) {
        for (const Camera::Format& format : lens.availableFormats) {
            // Sorting the sides makes 1080x1920 pass where 1920x1080 is advertised. The longest
            // and the shortest side are maximised separately, so with 4000x3000 and 5000x2000
            // advertised the limits are 5000 and 3000.
            const auto [low, high] = std::minmax(format.resolution.width, format.resolution.height);
            longest = std::max(longest, high);
            shortest = std::max(shortest, low);
        }
    }
    if (longest <= 0 || shortest <= 0) {
        return true;  // nothing advertised: only the absolute limit holds
    }
    const auto [low, high] = std::minmax(size.width, size.height);
    return high <= longest && low <= shortest;
}

}  // namespace lumivar
