/*
 * Finds out whether the camera portal can be reached by making one blocking property call on the
 * session bus and sorting the outcome into a CameraPortal value. Connecting and calling draw on a
 * single deadline, set before the bus is opened. The reply's content is not read: its arrival is
 * the answer.
 */
#include "platform/system/camera_portal.h"

#include "platform/system/internal/broken_pipe_guard.h"
#include "platform/system/internal/session_bus.h"

namespace lumivar {
namespace {

using platform::BusError;
using platform::BusMessage;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kCameraInterface = "org.freedesktop.portal.Camera";

BusMessage versionCall() {
    BusMessage call(
        dbus_message_new_method_call(kPortalName, kPortalPath, DBUS_INTERFACE_PROPERTIES, "Get"));
    if (!call) {
        return nullptr;
    }
    // libdbus takes the address of a char pointer for a string argument, so both strings need
    // named variables.
    const char* interface = kCameraInterface;
    const char* property = "version";
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                  &property, DBUS_TYPE_INVALID)) {
        return nullptr;
    }
    return call;
}

}  // namespace

CameraPortal findCameraPortal(std::chrono::milliseconds timeout) {
    // Constructed before the connection and so destroyed after it, which keeps SIGPIPE blocked
    // while the connection closes.
    const platform::BrokenPipeGuard guard;
    const auto deadline = platform::BusClock::now() + timeout;
    const platform::BusConnection connection = platform::openSessionBus(deadline);
    if (!connection) {
        return CameraPortal::noSessionBus;
    }
    const BusMessage call = versionCall();
    if (!call) {
        return CameraPortal::noPortal;
    }
    BusError error;
    // An error reply comes back as null with its name in error, sorted below: UnknownInterface
    // gives noCameraPortal, ServiceUnknown gives noPortal.
    const BusMessage reply(dbus_connection_send_with_reply_and_block(
        connection.get(), call.get(), platform::busMillisecondsLeft(deadline), error.get()));
    if (reply) {
        return CameraPortal::reachable;
    }
    // Anything but the portal's own refusal of the interface (no owner, no answer, no activation
    // possible) means no portal to ask.
    const bool portalAnswered =
        error.is(DBUS_ERROR_INVALID_ARGS) || error.is(DBUS_ERROR_UNKNOWN_INTERFACE) ||
        error.is(DBUS_ERROR_UNKNOWN_PROPERTY) || error.is(DBUS_ERROR_UNKNOWN_METHOD);
    return portalAnswered ? CameraPortal::noCameraPortal : CameraPortal::noPortal;
}

}  // namespace lumivar
