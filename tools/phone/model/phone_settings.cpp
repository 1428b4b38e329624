/*
 * Builds the settings record a simulated phone starts with, and works out the record that follows
 * from a computer's request. The lens builders fill their format tables through format(), and
 * makeSimulatedSettings() puts the lenses in a new record with its first active choices.
 * applyRequestedSettings() copies the current record, then settles the lens, the resolution and
 * last the frame rate and zoom, because the lens decides which formats exist and the format
 * decides the ranges. Neither function changes its arguments; both return a fresh record.
 */
#include "tools/phone/model/phone_settings.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace lumivar::phone {

namespace {

// The lower ends are fixed at 1 frame/s and zoom 1; callers choose only the upper ends.
Camera::Format format(int64_t width, int64_t height, double maxFPS, double maxZoom) {
    Camera::Format result;
    result.resolution = {width, height};
    result.frameRateRange = {1.0, maxFPS};
    result.minZoom = 1.0;
    result.maxZoom = maxZoom;
    return result;
}

Camera backWide() {
    Camera camera;
    camera.name = "Back Camera";
    camera.type.name = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
    camera.position = Camera::positionBack;
    camera.isFlashAvailable = true;
    // Smallest size first, largest last, as in the other lenses; the tests check both ends of each
    // list.
    camera.availableFormats = {
        format(640, 480, 30, 16),   format(1280, 720, 120, 16), format(1920, 1080, 60, 16),
        format(1920, 1440, 30, 16), format(3840, 2160, 60, 8),
    };
    return camera;
}

Camera backUltraWide() {
    Camera camera;
    camera.name = "Back Ultra Wide Camera";
    camera.type.name = "AVCaptureDeviceTypeBuiltInUltraWideCamera";
    camera.position = Camera::positionBack;
    camera.availableFormats = {
        format(640, 480, 30, 4),
        format(1280, 720, 60, 4),
        format(1920, 1080, 60, 4),
        format(3840, 2160, 30, 2),
    };
    return camera;
}

Camera front() {
    Camera camera;
    camera.name = "Front Camera";
    camera.type.name = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
    camera.position = Camera::positionFront;
    camera.availableFormats = {
        format(640, 480, 30, 4),   format(1280, 720, 60, 4),  format(1920, 1080, 60, 4),
        format(1920, 1440, 30, 4), format(3840, 2160, 30, 2),
    };
    return camera;
}

// The pointer leads into settings.availableCameras, so it holds only while that list lives
// unchanged. Null when no lens has the name; with duplicates the first wins.
const Camera* findLens(const Settings& settings, const std::string& name) {
    const auto found =
        std::find_if(settings.availableCameras.begin(), settings.availableCameras.end(),
                     [&](const Camera& camera) { return camera.name == name; });
    return found == settings.availableCameras.end() ? nullptr : &*found;
}

// NaN or out of range: the nearest end of the range (the lower one for NaN).
double clampTo(double value, double low, double high) {
    // Comparisons with NaN are false, so std::clamp would hand NaN straight through.
    if (std::isnan(value)) {
        return low;
    }
    return std::clamp(value, low, high);
}

}  // namespace

std::shared_ptr<Settings> makeSimulatedSettings(const std::string& name,
                                                std::optional<Camera::Format::Resolution> chosen) {
    auto settings = std::make_shared<Settings>();
    settings->name = name;
    settings->availableCameras = {backWide(), backUltraWide(), front()};
    if (chosen) {
        for (Camera& lens : settings->availableCameras) {
            const bool listed =
                std::any_of(lens.availableFormats.begin(), lens.availableFormats.end(),
                            [&](const Camera::Format& listedFormat) {
                                return listedFormat.resolution == *chosen;
                            });
            // A new size goes to the front of the list with 1 to 60 frames/s and zoom up to 4;
            // 640x360, for example, ends up before 640x480.
            if (!listed) {
                lens.availableFormats.insert(lens.availableFormats.begin(),
                                             format(chosen->width, chosen->height, 60, 4));
            }
        }
    }
    settings->isCameraAvailable = true;
    settings->isCameraEnabled = true;
    settings->isMicrophoneAvailable = false;
    // Done after the loop, so the lens made active already lists the chosen resolution.
    settings->setActiveLens(settings->availableCameras.front());
    settings->setActiveResolution(chosen.value_or(Camera::Format::Resolution{1920, 1080}));
    settings->activeFPS = 30.0;
    return settings;
}

std::shared_ptr<Settings> applyRequestedSettings(const Settings& current,
                                                 const Settings& requested) {
    // Starting from a copy keeps everything the request has no say in: the name, the lens list and
    // the availability flags.
    auto result = std::make_shared<Settings>(current);

    std::optional<Camera> lens = current.activeLens();
    if (requested.activeLens()) {
        if (const Camera* known = findLens(current, requested.activeLens()->name)) {
            // The phone's own record is taken, not the requested one, so altered formats or flags
            // in the request have no effect.
            lens = *known;
        }
    }
    if (!lens && !current.availableCameras.empty()) {
        lens = current.availableCameras.front();
    }
    result->setActiveLens(lens);

    result->isCameraEnabled = requested.isCameraEnabled && current.isCameraAvailable;
    result->isMicrophoneEnabled = requested.isMicrophoneEnabled && current.isMicrophoneAvailable;
    result->isFlashEnabled = requested.isFlashEnabled && lens && lens->isFlashAvailable;
    result->isMirrored = requested.isMirrored;
    // Without a format there is nothing to check against, so the requested resolution, frame rate
    // and zoom are not taken.
    if (!lens || lens->availableFormats.empty()) {
        return result;
    }

    result->setActiveResolution(requested.activeResolution());
    // Empty when the active lens does not list the requested resolution.
    std::optional<Camera::Format> chosen = result->activeFormat();
    if (!chosen) {
        chosen = lens->defaultFormat();
        result->setActiveResolution(chosen->resolution);
    }
    // Must follow the choice of format: on the back wide lens a request for 1000 frames/s becomes
    // 60 at 1920x1080 but 120 at 1280x720.
    const auto& range = chosen->frameRateRange;
    result->activeFPS =
        clampTo(requested.activeFPS, range.minimumFrameRate, range.maximimFrameRate);
    result->zoomLevel = clampTo(requested.zoomLevel, chosen->minZoom, chosen->maxZoom);
    return result;
}

}  // namespace lumivar::phone
