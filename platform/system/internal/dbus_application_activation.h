// Activating an application on the session bus through org.freedesktop.Application, the
// interface of applications whose desktop entry says DBusActivatable=true.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lumivar::platform {

// Where an application with a desktop file id answers: its well-known bus name and object path.
struct BusApplicationAddress {
    std::string busName;
    std::string objectPath;
};

// "org.example.App-Beta.desktop" answers as "org.example.App-Beta" at "/org/example/App_Beta".
// None when the id without ".desktop" is not a valid well-known bus name.
std::optional<BusApplicationAddress> busApplicationAddress(std::string_view desktopId);

// Calls Activate with empty platform data on the running application at address, on the session
// bus named by DBUS_SESSION_BUS_ADDRESS or found at $XDG_RUNTIME_DIR/bus. Never starts the bus or
// the application. True when the application took the call or has not answered it by the end of
// timeout; false without a session bus, when no one owns the name, or on an error reply.
bool activateOnSessionBus(const BusApplicationAddress& address, std::chrono::milliseconds timeout);

}  // namespace lumivar::platform
