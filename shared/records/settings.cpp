#include "shared/records/settings.h"

#include <algorithm>
#include <utility>

namespace lumivar {

void Settings::setActiveLens(std::optional<Camera> lens) {
    _activeLens = std::move(lens);
    dropActiveFormat();
}

void Settings::setActiveResolution(Camera::Format::Resolution resolution) {
    _activeResolution = resolution;
    dropActiveFormat();
}

std::optional<Camera::Format> Settings::activeFormat() const {
    if (_activeFormatComputed) {
        return _activeFormat;
    }
    _activeFormatComputed = true;
    _activeFormat.reset();
    if (!_activeLens) {
        return _activeFormat;
    }
    const auto& formats = _activeLens->availableFormats;
    const auto found = std::find_if(formats.begin(), formats.end(), [&](const auto& format) {
        return format.resolution == _activeResolution;
    });
    if (found != formats.end()) {
        _activeFormat = *found;
    }
    return _activeFormat;
}

void Settings::dropActiveFormat() {
    _activeFormatComputed = false;
    _activeFormat.reset();
}

bool operator==(const Settings& a, const Settings& b) {
    return a.isCameraEnabled == b.isCameraEnabled &&
           a.isMicrophoneEnabled == b.isMicrophoneEnabled && a.isFlashEnabled == b.isFlashEnabled &&
           a.activeLens() == b.activeLens() && a.activeResolution() == b.activeResolution() &&
           a.activeFPS == b.activeFPS && a.isMirrored == b.isMirrored &&
           a.zoomLevel == b.zoomLevel && a.isCameraAvailable == b.isCameraAvailable &&
           a.isMicrophoneAvailable == b.isMicrophoneAvailable &&
           a.availableCameras == b.availableCameras;
}

}  // namespace lumivar
