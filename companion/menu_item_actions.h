// The status menu's item actions as operations on the device controller: each takes the clicked
// item's title (or the check mark the user saw) and changes the active phone's settings or the
// active phone, as the menu promises. Main thread (the link's delivery thread) only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/running_application.h"
#include "shared/link/devices/mac_device_controller.h"

namespace lumivar::menu_item_actions {

// The active device already of that name: nothing; otherwise the first device of that name
// becomes active (none of that name: nothing).
void deviceDidChange(MacDeviceController& controller, const std::string& title);
// The first lens of the active device with that name becomes the active lens, unless it already
// is; no active device or no such lens: nothing.
void lensDidChange(MacDeviceController& controller, const std::string& title);
// The active device takes the resolution of that label; no active device: nothing.
void resolutionDidChange(MacDeviceController& controller, const std::string& title);
// The active device takes the frame rate the title reads as; a title that is not a number, or no
// active device: nothing.
void fpsDidChange(MacDeviceController& controller, const std::string& title);
// checkMark is the mark the user saw on the item before clicking it; the click asks for the
// opposite.
void flashlightDidChange(MacDeviceController& controller, bool checkMark);
void mirrorDidChange(MacDeviceController& controller, bool checkMark);

// A frame-rate title as a number: the whole text must be one finite decimal floating-point
// number, with no blanks around it ("29.97", "30", "3e1"); anything else gives none.
[[nodiscard]] std::optional<double> readFrameRate(std::string_view title);

// The first running application whose localized name equals title is raised, through activate;
// none of that name: nothing.
using Activate = std::function<bool(const RunningApplication&)>;
void openApplication(const std::string& title, const std::vector<RunningApplication>& running,
                     const Activate& activate);

}  // namespace lumivar::menu_item_actions
