// Raising a process's top-level window on an X11 display whose window manager follows EWMH: the
// window is found by _NET_WM_PID among the managed clients and asked for with a
// _NET_ACTIVE_WINDOW message, as a pager or task bar asks for it.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace lumivar::platform {

// Asks the window manager of the display named by DISPLAY to activate the topmost managed window
// of process pid on this host. True when the request reached the X server; false without a
// display, without a window of pid, or when the server does not answer within timeout.
bool activateX11Window(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace lumivar::platform
