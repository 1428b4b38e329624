/*
 * Picks a lens's fallback format by size alone; frame rates play no part.
 */
#include "shared/records/camera.h"

#include <algorithm>

namespace lumivar {

std::optional<Camera::Format> Camera::defaultFormat() const {
    for (const Format::Resolution preferred : {Format::Resolution{1920, 1080}, {1280, 720}}) {
        // The whole list is searched for one size before the next is tried, so a 720p format
        // listed earlier never beats a 1080p one.
        const auto found =
            std::find_if(availableFormats.begin(), availableFormats.end(),
                         [&](const Format& format) { return format.resolution == preferred; });
        if (found != availableFormats.end()) {
            return *found;
        }
    }
    if (availableFormats.empty()) {
        return std::nullopt;
    }
    return availableFormats.front();
}

}  // namespace lumivar
