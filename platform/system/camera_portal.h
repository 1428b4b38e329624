// Whether the desktop's camera portal answers on the session bus. Browsers and sandboxed
// applications reach cameras only through it: xdg-desktop-portal offers its Camera interface
// only where a portal backend implementing access requests runs.
#pragma once

#include <chrono>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

enum class CameraPortal {
    reachable,
    noSessionBus,
    noPortal,        // nobody answers as org.freedesktop.portal.Desktop
    noCameraPortal,  // the portal answers without its Camera interface
};

// Asks the portal for its Camera interface's version, on the session bus named by
// DBUS_SESSION_BUS_ADDRESS or found at $XDG_RUNTIME_DIR/bus; the bus may start the portal as it
// would for a browser. Waits timeout at most.
[[nodiscard]] LUMIVAR_PLATFORM_API CameraPortal findCameraPortal(std::chrono::milliseconds timeout);

}  // namespace lumivar
