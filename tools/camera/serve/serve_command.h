// The camera service's command, `lumivar-camera --serve`: every camera the plug-ins publish
// served to PipeWire until the duration ends or a stop signal comes, the plug-ins loaded again
// in place when the plug-in folder changes.
#pragma once

#include <memory>
#include <vector>

#include "tools/camera/camera_options.h"
#include "tools/camera/plugin_host.h"

namespace lumivar {

// The process's exit status. hosts are the plug-ins started; an update replaces them.
int serveCameras(const CameraOptions& options, std::vector<std::unique_ptr<PluginHost>>& hosts);

}  // namespace lumivar
