#include "companion/menu_item_actions.h"

namespace lumivar::menu_item_actions {

void deviceDidChange(MacDeviceController&, const std::string&) {}
void lensDidChange(MacDeviceController&, const std::string&) {}
void resolutionDidChange(MacDeviceController&, const std::string&) {}
void fpsDidChange(MacDeviceController&, const std::string&) {}
void flashlightDidChange(MacDeviceController&, bool) {}
void mirrorDidChange(MacDeviceController&, bool) {}
void openApplication(const std::string&, const std::vector<RunningApplication>&, const Activate&) {}

}  // namespace lumivar::menu_item_actions
