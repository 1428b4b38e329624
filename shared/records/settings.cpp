/*
 * Finds the active format on demand and compares records. Both setters store their value and then
 * call dropActiveFormat, so the next activeFormat call searches again.
 */
#include "shared/records/settings.h"

#include <algorithm>
#include <utility>

namespace lumivar {

void Settings::setActiveLens(std::optional<Camera> lens) {
    activeLens_ = std::move(lens);
    dropActiveFormat();
}

void Settings::setActiveResolution(Camera::Format::Resolution resolution) {
    activeResolution_ = resolution;
    dropActiveFormat();
}

std::optional<Camera::Format> Settings::activeFormat() const {
    if (activeFormatComputed_) {
        return activeFormat_;
    }
    // Set before the search so that a result of none is kept too; an empty activeFormat_ alone
    // could not tell "not found" from "not looked for yet".
    activeFormatComputed_ = true;
    activeFormat_.reset();
    if (!activeLens_) {
        return activeFormat_;
    }
    const auto& formats = activeLens_->availableFormats;
    // List order decides between formats of equal size, not frame rate or zoom.
    const auto found = std::find_if(formats.begin(), formats.end(), [&](const auto& format) {
        return format.resolution == activeResolution_;
    });
    if (found != formats.end()) {
        activeFormat_ = *found;
    }
    return activeFormat_;
}

void Settings::dropActiveFormat() {
    activeFormatComputed_ = false;
    activeFormat_.reset();
}

bool operator==(const Settings& a, const Settings& b) {
    // Goes through activeLens and activeResolution but never activeFormat, so comparing fills no
    // cache.
    return a.isCameraEnabled == b.isCameraEnabled &&
           a.isMicrophoneEnabled == b.isMicrophoneEnabled && a.isFlashEnabled == b.isFlashEnabled &&
           a.activeLens() == b.activeLens() && a.activeResolution() == b.activeResolution() &&
           a.activeFPS == b.activeFPS && a.isMirrored == b.isMirrored &&
           a.zoomLevel == b.zoomLevel && a.isCameraAvailable == b.isCameraAvailable &&
           a.isMicrophoneAvailable == b.isMicrophoneAvailable &&
           a.availableCameras == b.availableCameras;
}

}  // namespace lumivar
