#include "platform/system/application_activation.h"

#include "platform/system/internal/dbus_application_activation.h"
#include "platform/system/internal/x11_window_activation.h"

namespace lumivar {

namespace {

// Each way gets its own time: an X server that hangs does not use up the bus's share.
constexpr std::chrono::milliseconds x11Timeout{500};
constexpr std::chrono::milliseconds busTimeout{1000};

bool activateOnBus(const RunningApplication& app) {
    const std::optional<ApplicationEntry> entry = applicationEntry(app);
    if (!entry || !entry->dbusActivatable) {
        return false;
    }
    const auto address = platform::busApplicationAddress(entry->desktopId);
    return address && platform::activateOnSessionBus(*address, busTimeout);
}

}  // namespace

bool activateIgnoringOtherApps(const RunningApplication& app) {
    try {
        return platform::activateX11Window(app.processIdentifier, x11Timeout) || activateOnBus(app);
    } catch (...) {
        // Only running out of memory gets here; nothing was raised.
        return false;
    }
}

}  // namespace lumivar
