// The start-up sequence behind InitializeWithObjectID: the plug-in, device and stream objects
// are made, given identifiers by the camera system, registered in objectRegistry and published.
#pragma once

#include <functional>
#include <memory>

#include "platform/cmio_hardware_plugin.h"
#include "shared/link/mac_device_controller.h"

namespace lumivar {

using ControllerSource = std::function<std::shared_ptr<MacDeviceController>()>;

// Returns noErr, kCMIOHardwareIllegalOperationError for a null plugin (nothing made), or the
// status of the first failing camera-system call (logged after "error: "); objects registered
// before a failure stay registered. The stream listens to the controller that source gives
// (default: the process's shared one), asked for only once the stream is made.
[[nodiscard]] OSStatus startUp(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                               const ControllerSource& source = {});

}  // namespace lumivar
