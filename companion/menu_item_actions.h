// The status menu's item actions as operations on the device controller: each takes the clicked
// item's title (or the check mark the user saw) and changes the active phone's settings or the
// active phone, as the menu promises. Main thread (the link's delivery thread) only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/running_application.h"
#include "shared/link/mac_device_controller.h"

namespace lumivar::menu_item_actions {

void deviceDidChange(MacDeviceController& controller, const std::string& title);
void lensDidChange(MacDeviceController& controller, const std::string& title);
void resolutionDidChange(MacDeviceController& controller, const std::string& title);
void fpsDidChange(MacDeviceController& controller, const std::string& title);
// checkMark is the mark the user saw on the item before clicking it.
void flashlightDidChange(MacDeviceController& controller, bool checkMark);
void mirrorDidChange(MacDeviceController& controller, bool checkMark);

// The first running application whose localized name equals title is raised, through activate;
// none of that name: nothing.
using Activate = std::function<bool(const RunningApplication&)>;
void openApplication(const std::string& title, const std::vector<RunningApplication>& running,
                     const Activate& activate);

}  // namespace lumivar::menu_item_actions
