/*
 * Turns a desktop file id into a bus name and object path, and asks the application behind them to
 * activate itself over the session bus. busApplicationAddress accepts only ids whose stem is a
 * well-known bus name; activateOnSessionBus checks the address again, connects and sends one
 * blocking call. Connecting and waiting for the reply share one deadline.
 */
#include "platform/system/internal/dbus_application_activation.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/system/internal/broken_pipe_guard.h"
#include "platform/system/internal/session_bus.h"

namespace lumivar::platform {

namespace {

using Clock = BusClock;
using Message = BusMessage;
using Error = BusError;

constexpr std::string_view desktopSuffix = ".desktop";
constexpr std::size_t maxBusNameLength = 255;

// Compares byte ranges, so the locale has no say and the bytes of a non-ASCII UTF-8 character are
// refused.
bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// A well-known bus name: two or more dot-separated elements of [A-Za-z0-9_-], none empty or
// starting with a digit, 255 bytes at most. libdbus aborts the process on a malformed name, so
// nothing else reaches it.
bool isWellKnownBusName(std::string_view name) {
    if (name.empty() || name.size() > maxBusNameLength) {
        return false;
    }
    std::size_t elements = 0;
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing dot yields a last, empty element and
    // fails: "org.a." starts its third turn at 6, its length. "org.a" stops with start at 6, past
    // its length of 5, after two elements.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('.', start), name.size());
        const std::string_view element = name.substr(start, end - start);
        if (element.empty() || (element.front() >= '0' && element.front() <= '9') ||
            !std::all_of(element.begin(), element.end(), isNameCharacter)) {
            return false;
        }
        ++elements;
        start = end + 1;
    }
    return elements >= 2;
}

Message activateCall(const BusApplicationAddress& address) {
    Message call(dbus_message_new_method_call(address.busName.c_str(), address.objectPath.c_str(),
                                              "org.freedesktop.Application", "Activate"));
    if (!call) {
        return nullptr;
    }
    // The application runs; a name no one owns must not start another copy of it.
    dbus_message_set_auto_start(call.get(), FALSE);
    DBusMessageIter arguments;
    DBusMessageIter platformData;
    dbus_message_iter_init_append(call.get(), &arguments);
    // Opened and closed without entries: the call carries an empty a{sv} dictionary rather than no
    // argument, which is the signature Activate expects.
    if (!dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &platformData) ||
        !dbus_message_iter_close_container(&arguments, &platformData)) {
        return nullptr;
    }
    return call;
}

}  // namespace

std::optional<BusApplicationAddress> busApplicationAddress(std::string_view desktopId) {
    if (!desktopId.ends_with(desktopSuffix)) {
        return std::nullopt;
    }
    const std::string_view name = desktopId.substr(0, desktopId.size() - desktopSuffix.size());
    if (!isWellKnownBusName(name)) {
        return std::nullopt;
    }
    // After the check above only dots and dashes need replacing, as an object path allows no dash:
    // org.demo.My-App becomes /org/demo/My_App, while the bus name keeps its dash.
    BusApplicationAddress address{std::string(name), "/" + std::string(name)};
    for (char& c : address.objectPath) {
        if (c == '.') {
            c = '/';
        } else if (c == '-') {
            c = '_';
        }
    }
    return address;
}

bool activateOnSessionBus(const BusApplicationAddress& address, std::chrono::milliseconds timeout) {
    // A caller can fill in the address itself, so both parts are checked before a message is built
    // from them.
    if (!isWellKnownBusName(address.busName) ||
        !dbus_validate_path(address.objectPath.c_str(), nullptr)) {
        return false;
    }
    const BrokenPipeGuard guard;
    const auto deadline = Clock::now() + timeout;
    const BusConnection connection = openSessionBus(deadline);
    if (!connection) {
        return false;
    }
    const Message call = activateCall(address);
    if (!call) {
        return false;
    }
    // With auto-start off, a name without an owner brings an error other than NoReply, and the
    // result is false.
    Error error;
    const Message reply(dbus_connection_send_with_reply_and_block(
        connection.get(), call.get(), busMillisecondsLeft(deadline), error.get()));
    // No answer in time: the call is with the application, which may be busy.
    return reply != nullptr || error.is(DBUS_ERROR_NO_REPLY);
}

}  // namespace lumivar::platform
