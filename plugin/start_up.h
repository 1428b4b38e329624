// The start-up sequence behind InitializeWithObjectID: the plug-in, device and stream objects
// are made, given identifiers by the camera system, registered in objectRegistry and published.
#pragma once

#include <functional>
#include <memory>

#include "platform/frameworks/cmio_hardware_plugin.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {

using LinkSource = std::function<std::shared_ptr<PhoneLink>()>;

// Returns noErr, kCMIOHardwareIllegalOperationError for a null plugin (nothing made),
// kCMIOHardwareNotRunningError when the phone link is stopping and the stream cannot listen to
// it, or the status of the first failing camera-system call (each logged after "error: ");
// objects registered before a failure stay registered. The stream listens to the link that
// linkSource gives, asked for only once the stream is made.
[[nodiscard]] OSStatus startUp(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                               const LinkSource& linkSource);

}  // namespace lumivar
