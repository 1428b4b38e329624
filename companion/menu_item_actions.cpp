/*
 * Turns a click on a menu item into a call on the device controller, on its active device or on
 * the given application list. The functions keep no state: each looks up the active device anew,
 * so a title or mark from a menu drawn earlier is judged against the present state. Where no
 * device is active, or a lens or application title matches nothing, they return quietly.
 */
#include "companion/menu_item_actions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

namespace lumivar::menu_item_actions {

namespace {

// The active device with its settings; null without one. A device never holds null settings,
// but the menu must not crash on one that does.
std::shared_ptr<Device> activeDevice(const MacDeviceController& controller) {
    const auto& active = controller.active();
    // The result shares ownership, so the device outlives the caller's use of it even if the
    // controller lets go of it meanwhile.
    return active && active->settings ? active : nullptr;
}

}  // namespace

void deviceDidChange(MacDeviceController& controller, const std::string& title) {
    // With two phones named "Twin" and the second one active, choosing "Twin" keeps the second;
    // without this test the choice would go on to the controller, which takes the first.
    if (const auto active = activeDevice(controller); active && active->settings->name == title) {
        return;
    }
    controller.selectDeviceNamed(title);
}

void lensDidChange(MacDeviceController& controller, const std::string& title) {
    const auto active = activeDevice(controller);
    if (!active) {
        return;
    }
    const auto& lens = active->settings->activeLens();
    if (lens && lens->name == title) {
        return;
    }
    const auto& cameras = active->settings->availableCameras;
    const auto camera = std::find_if(cameras.begin(), cameras.end(),
                                     [&](const Camera& c) { return c.name == title; });
    if (camera == cameras.end()) {
        return;
    }
    // A copy: setLens replaces the settings' lens while it reads its argument.
    const Camera chosen = *camera;
    active->setLens(chosen, true);
}

void resolutionDidChange(MacDeviceController& controller, const std::string& title) {
    if (const auto active = activeDevice(controller)) {
        // The label is passed on unparsed; matching it to a format is left to the device.
        active->setResolution(title, true);
    }
}

std::optional<double> readFrameRate(std::string_view title) {
    double value = 0.0;
    const char* end = title.data() + title.size();
    // from_chars ignores the locale and skips no blanks, so " 30" fails at once. "30 fps" reads 30
    // but stops at the blank, short of end, and "1e400" reports an out-of-range error.
    const auto [stop, error] =
        std::from_chars(title.data(), end, value, std::chars_format::general);
    // "inf" and "nan" read, but are no decimal numbers; neither is a rate the phone could take.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

void fpsDidChange(MacDeviceController& controller, const std::string& title) {
    const auto fps = readFrameRate(title);
    if (!fps) {
        return;
    }
    if (const auto active = activeDevice(controller)) {
        active->setFrameRate(*fps, true);
    }
}

void flashlightDidChange(MacDeviceController& controller, bool checkMark) {
    if (const auto active = activeDevice(controller)) {
        active->setFlash(!checkMark);
    }
}

void mirrorDidChange(MacDeviceController& controller, bool checkMark) {
    const auto active = activeDevice(controller);
    if (!active) {
        return;
    }
    const bool mirrored = !checkMark;
    // A stale mark ends here: seen unmarked while mirroring is already on, the click asks for
    // true, which is in force.
    if (mirrored == active->settings->isMirrored) {
        return;
    }
    // Written directly into the settings, so the delegate has to be told, and only after the
    // write, for it to find the new value.
    active->settings->isMirrored = mirrored;
    if (const auto delegate = active->delegate()) {
        delegate->update(active);
    }
}

void openApplication(const std::string& title, const std::vector<RunningApplication>& running,
                     const Activate& activate) {
    const auto app = std::find_if(running.begin(), running.end(), [&](const auto& candidate) {
        // The name is optional and is tested before it is read; an application without one does
        // not match even an empty title.
        return candidate.localizedName && *candidate.localizedName == title;
    });
    // Calling an empty std::function would throw, hence the second test.
    if (app != running.end() && activate) {
        activate(*app);
    }
}

}  // namespace lumivar::menu_item_actions
