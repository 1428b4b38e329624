#include "platform/system/internal/session_bus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace lumivar::platform {
namespace {

struct AddressEntriesFree {
    void operator()(DBusAddressEntry** entries) const { dbus_address_entries_free(entries); }
};

// Only local sockets: "autolaunch:" and "unixexec:" would run a program, and a TCP connect to a
// host that does not answer waits for minutes before it fails.
bool isLocalSocketAddress(const char* address) {
    DBusAddressEntry** entries = nullptr;
    int count = 0;
    BusError error;
    if (!dbus_parse_address(address, &entries, &count, error.get())) {
        return false;
    }
    const std::unique_ptr<DBusAddressEntry*, AddressEntriesFree> owned(entries);
    for (int i = 0; i < count; ++i) {
        const std::string_view method = dbus_address_entry_get_method(entries[i]);
        if (method != "unix") {
            return false;
        }
    }
    return count > 0;
}

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the per-user socket systemd and
// dbus-broker make in the runtime folder; empty when there is none.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    const std::string path = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return {};
    }
    const std::unique_ptr<char, decltype(&dbus_free)> escaped(
        dbus_address_escape_value(path.c_str()), &dbus_free);
    return escaped ? "unix:path=" + std::string(escaped.get()) : std::string();
}

// Drives the authentication until it is done. libdbus waits for it without a limit, whatever
// the timeout of the first call, so a bus that never answers is waited for here.
bool authenticate(DBusConnection* c, BusClock::time_point deadline) {
    while (!dbus_connection_get_is_authenticated(c)) {
        if (BusClock::now() >= deadline || !dbus_connection_get_is_connected(c) ||
            !dbus_connection_read_write(c, busMillisecondsLeft(deadline))) {
            return false;
        }
    }
    return true;
}

// The bus's Hello, which dbus_bus_register would send with a 25-second wait.
bool sayHello(DBusConnection* c, BusClock::time_point deadline) {
    const BusMessage hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                        DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello) {
        return false;
    }
    BusError error;
    const BusMessage reply(dbus_connection_send_with_reply_and_block(
        c, hello.get(), busMillisecondsLeft(deadline), error.get()));
    return reply != nullptr;
}

}  // namespace

int busMillisecondsLeft(BusClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - BusClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

BusConnection openSessionBus(BusClock::time_point deadline) {
    const std::string busAddress = sessionBusAddress();
    if (busAddress.empty() || !isLocalSocketAddress(busAddress.c_str())) {
        return nullptr;
    }
    // libdbus would otherwise ignore SIGPIPE for the whole process on its first connection.
    dbus_connection_set_change_sigpipe(FALSE);
    BusError openError;
    BusConnection connection(dbus_connection_open_private(busAddress.c_str(), openError.get()));
    if (!connection || !authenticate(connection.get(), deadline) ||
        !sayHello(connection.get(), deadline)) {
        return nullptr;
    }
    return connection;
}

}  // namespace lumivar::platform
