/*
 * Applies edits to a phone's settings, keeping resolution, rate, flash and mirroring in line with
 * the active lens, then hands the device to its controller. Each edit writes its fields first and
 * calls update last, because the controller works from the settings as they stand at that moment.
 * Larger edits build on smaller ones: setLens can end in setResolution, which leaves an unfitting
 * rate to setFrameRate. The notify flag is passed down the chain, so one edit sends at most once.
 */
#include "shared/records/device.h"

#include <algorithm>
#include <utility>

#include "shared/records/device_controller_protocol.h"
#include "shared/records/resolution_label.h"

namespace lumivar {

namespace {

// The rate a range offers instead of one it cannot hold: 60, else 30, else 24, else its maximum.
double preferredRate(const Camera::Format::FrameRateRange& range) {
    for (const double rate : {60.0, 30.0, 24.0}) {
        if (range.contains(rate)) {
            return rate;
        }
    }
    return range.maximimFrameRate;
}

}  // namespace

std::shared_ptr<Device> Device::create(std::string id,
                                       std::weak_ptr<DeviceControllerProtocol> delegate) {
    // Token is private to Device, so devices are made here and owned by a shared_ptr, which
    // shared_from_this in update needs.
    return std::make_shared<Device>(Token{}, std::move(id), std::move(delegate));
}

Device::Device(Token, std::string id, std::weak_ptr<DeviceControllerProtocol> delegate)
    : settings(std::make_shared<Settings>()), id_(std::move(id)), delegate_(std::move(delegate)) {}

void Device::update() {
    if (auto controller = delegate_.lock()) {
        controller->update(shared_from_this());
    }
}

void Device::setFrameRate(double fps, bool notify) {
    if (!settings || fps == settings->activeFPS) {
        return;
    }
    const auto format = settings->activeFormat();
    if (!format) {
        return;
    }
    const auto& range = format->frameRateRange;
    // A rate that does not fit is replaced, not refused: 120 on 24-60 gives 60, and 10 on 40-50
    // gives 50.
    settings->activeFPS = range.contains(fps) ? fps : preferredRate(range);
    if (notify) {
        update();
    }
}

void Device::setFlash(bool enabled) {
    if (!settings) {
        return;
    }
    const auto& lens = settings->activeLens();
    const bool value = enabled && lens && lens->isFlashAvailable;
    // Compares the allowed value, not the requested one: asking for flash on a lens without it
    // sends nothing if flash was off, but clears and sends a flash that was left on.
    if (value == settings->isFlashEnabled) {
        return;
    }
    settings->isFlashEnabled = value;
    update();
}

void Device::setResolution(const std::string& label, bool notify) {
    if (!settings || !settings->activeLens()) {
        return;
    }
    const auto& formats = settings->activeLens()->availableFormats;
    const auto chosen = std::find_if(formats.begin(), formats.end(), [&](const auto& format) {
        return resolutionLabel(format.resolution.width, format.resolution.height) == label;
    });
    if (chosen == formats.end()) {
        return;
    }
    // Copies: setActiveResolution below must not leave us reading through the lens.
    const auto resolution = chosen->resolution;
    const auto range = chosen->frameRateRange;
    const bool rateFits = range.contains(settings->activeFPS);
    // The size alone is not enough to stop here: choosing 1080p again at 60 on a 1-30 format must
    // go on and bring the rate down to 30.
    if (settings->activeResolution() == resolution && rateFits) {
        return;
    }
    settings->setActiveResolution(resolution);
    if (rateFits) {
        if (notify) {
            update();
        }
        return;
    }
    applyFrameRateFor(range, notify);
}

// The rate step of a resolution change. setFrameRate does nothing when the rate it is given is
// already the active one, which happens when a range holds not even its own maximum
// (minimum > maximum); the resolution has changed all the same, so it is sent here.
void Device::applyFrameRateFor(const Camera::Format::FrameRateRange& range, bool notify) {
    const double rate = preferredRate(range);
    if (rate == settings->activeFPS) {
        if (notify) {
            update();
        }
        return;
    }
    setFrameRate(rate, notify);
}

void Device::setLens(const Camera& camera, bool notify) {
    if (!settings) {
        return;
    }
    const bool oldMirrored = settings->isMirrored;
    // A copy, so that the comparison after setActiveLens still sees the former lens.
    const auto oldLens = settings->activeLens();
    const bool oldFlash = settings->isFlashEnabled;

    // Mirroring follows only a change of position, so a choice made on one back lens survives a
    // switch to another. Positions other than back and front leave it alone.
    if (!oldLens || oldLens->position != camera.position) {
        if (camera.position == Camera::positionBack) {
            settings->isMirrored = false;
        } else if (camera.position == Camera::positionFront) {
            settings->isMirrored = true;
        }
    }
    settings->setActiveLens(camera);
    if (settings->isFlashEnabled && !camera.isFlashAvailable) {
        settings->isFlashEnabled = false;
    }

    const auto& formats = camera.availableFormats;
    // One format must match both size and rate: 1080p at 60 does not fit a lens that has 1080p up
    // to 30 and 720p up to 60.
    const bool currentFits = std::any_of(formats.begin(), formats.end(), [&](const auto& format) {
        return format.resolution == settings->activeResolution() &&
               format.frameRateRange.contains(settings->activeFPS);
    });
    if (currentFits) {
        const bool unchanged = settings->isMirrored == oldMirrored &&
                               settings->activeLens() == oldLens &&
                               settings->isFlashEnabled == oldFlash;
        if (!unchanged && notify) {
            update();
        }
        return;
    }
    const auto fallback = camera.defaultFormat();
    if (!fallback) {
        // A lens without formats offers nothing to switch to: keep the resolution and the rate.
        if (notify) {
            update();
        }
        return;
    }
    // No format of this lens holds the current size and rate together, so setResolution cannot
    // take its early return for a size and rate already in force. The new lens is therefore sent
    // even when the size stays the same.
    setResolution(resolutionLabel(fallback->resolution.width, fallback->resolution.height), notify);
}

std::string Device::debugDescription() const {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return "Device(id: " + id_ + ", name: " + (settings ? settings->name : std::string()) +
           ", state: State(isActive: " + flag(state.isActive) +
           ", isTransmittingVideo: " + flag(state.isTransmittingVideo) + "))";
}

}  // namespace lumivar
