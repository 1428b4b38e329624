// What a consumer whose link to a camera node failed is told. PipeWire leaves such a link in its
// error state and tells the consumer nothing: a GStreamer pipeline stays in PAUSED, an application
// waits for a first frame that never comes. The node's connection sends the consumer this text as
// an error on its own node instead, which it can show: what failed, and what the camera offers.
#pragma once

#include <string>
#include <vector>

#include "tools/camera/pipewire/camera_node.h"

namespace lumivar {

// camera: the node's description ("Lumivar"); linkError: the link's own error, as PipeWire gives
// it ("no more input formats"). Where the link failed on its format the text says that the camera
// offers no format the consumer accepts and lists the offered ones, grouped by the sizes each
// encoding has; any other failure is given as it is.
[[nodiscard]] std::string linkRefusal(const std::string& camera,
                                      const std::vector<NodeFormat>& offered,
                                      const std::string& linkError);

// The formats as users read them: "I420, NV12 and YUY2 at 1280x720 or 640x480; H.264 at
// 1280x720; at 30 fps"; "no formats" for none.
[[nodiscard]] std::string describeFormats(const std::vector<NodeFormat>& formats);

}  // namespace lumivar
