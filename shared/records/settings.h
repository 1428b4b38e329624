// Settings: a phone's capabilities and the settings in force, shared by reference between a
// Device and the listeners it is handed to. The active format is derived from the active lens and
// resolution, kept once computed, and dropped whenever either of them changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared/records/camera.h"

namespace lumivar {

// Not safe for concurrent use: reading activeFormat fills its cache. Like every record, a Settings
// object belongs to the thread that owns the device controller.
class Settings {
  public:
    // The values a new record has.
    std::string name = "iOS";
    bool isCameraEnabled = false;
    bool isMicrophoneEnabled = false;
    bool isFlashEnabled = false;
    double activeFPS = 30.0;
    bool isMirrored = false;
    double zoomLevel = 1.0;
    bool isCameraAvailable = false;
    bool isMicrophoneAvailable = false;
    std::vector<Camera> availableCameras;

    [[nodiscard]] const std::optional<Camera>& activeLens() const { return activeLens_; }
    void setActiveLens(std::optional<Camera> lens);

    [[nodiscard]] const Camera::Format::Resolution& activeResolution() const {
        return activeResolution_;
    }
    void setActiveResolution(Camera::Format::Resolution resolution);

    // The first format of the active lens with the active resolution; none without an active lens
    // or without such a format. Computed on first read and kept until the lens or the resolution
    // changes.
    [[nodiscard]] std::optional<Camera::Format> activeFormat() const;

  private:
    void dropActiveFormat();

    // Private so that every change passes through a setter that drops the kept active format.
    std::optional<Camera> activeLens_;
    Camera::Format::Resolution activeResolution_{1920, 1080};

    mutable bool activeFormatComputed_ = false;
    mutable std::optional<Camera::Format> activeFormat_;
};

// Equal when every field but name is equal; the kept active format is no part of the value.
[[nodiscard]] bool operator==(const Settings& a, const Settings& b);

}  // namespace lumivar
