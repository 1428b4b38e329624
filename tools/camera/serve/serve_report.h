// What `lumivar-camera --serve` prints: the live status line over every node served and the
// summary at the end, with the node's consumers, frames served and dropped, and samples refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/camera_portal.h"
#include "tools/camera/serve/served_camera.h"

namespace lumivar {

// One line without a line end, such as
// "12.0 s  lumivar.X: 1 consumer (Chromium), served 360, dropped 0, refused 0".
[[nodiscard]] std::string serveStatusLine(double seconds, const std::vector<ServedFigures>& nodes);

// Lines each ending in a newline: the duration, then each node's figures.
[[nodiscard]] std::string serveSummaryText(double seconds, const std::vector<ServedFigures>& nodes);

// The event line when the applications using a node change: "lumivar.X: used by Chromium (icon
// /usr/share/icons/hicolor/48x48/apps/chromium.png), gst-launch-1.0", or "lumivar.X: used by no
// application".
[[nodiscard]] std::string applicationsLine(const std::string& node,
                                           const std::vector<ActiveApp>& applications);

// One line saying why browsers will not see the cameras when the camera portal cannot be reached;
// none when it can.
[[nodiscard]] std::optional<std::string> cameraPortalLine(CameraPortal portal);

}  // namespace lumivar
