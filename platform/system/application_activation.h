// Bringing a running application to the front, above the other applications' windows, by asking
// the desktop the ways it offers: the window manager on X11, the application itself on the
// session bus when its desktop entry allows it.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/system/running_application.h"

namespace lumivar {

// Asks the desktop to raise app: first its topmost window on the X11 display named by DISPLAY
// (found by process identifier, on this host), then, where its desktop entry says
// DBusActivatable=true, its org.freedesktop.Application Activate on the session bus. True when
// one request was sent; false, with nothing sent, when neither way can reach it (a Wayland
// session without bus activation, an application without windows). Waits a second and a half at
// most for an X server or bus that stops answering (an X server that accepts connections but never
// finishes the handshake can hold it longer); runs no program.
LUMIVAR_PLATFORM_API bool activateIgnoringOtherApps(const RunningApplication& app);

}  // namespace lumivar
