#include "platform/internal/dbus_application_activation.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/internal/broken_pipe_guard.h"

namespace lumivar::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view desktopSuffix = ".desktop";
constexpr std::size_t maxBusNameLength = 255;

struct ConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct AddressEntriesFree {
    void operator()(DBusAddressEntry** entries) const { dbus_address_entries_free(entries); }
};

// A DBusError that is freed when it goes.
class Error {
  public:
    Error() { dbus_error_init(&error_); }
    ~Error() { dbus_error_free(&error_); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    DBusError* get() { return &error_; }
    [[nodiscard]] bool is(const char* name) const { return dbus_error_has_name(&error_, name); }

  private:
    DBusError error_;
};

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

// Only local sockets: "autolaunch:" and "unixexec:" would run a program, and a TCP connect to a
// host that does not answer waits for minutes before it fails.
bool isLocalSocketAddress(const char* address) {
    DBusAddressEntry** entries = nullptr;
    int count = 0;
    Error error;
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
    if (!escaped) {
        return {};
    }
    // Appended, not "literal" + string: GCC 12 at -O3 warns falsely (-Wrestrict) on the latter.
    std::string address = "unix:path=";
    address.append(escaped.get());
    return address;
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

// Drives the authentication until it is done. libdbus waits for it without a limit, whatever
// the timeout of the first call, so a bus that never answers is waited for here.
bool authenticate(DBusConnection* c, Clock::time_point deadline) {
    while (!dbus_connection_get_is_authenticated(c)) {
        if (Clock::now() >= deadline || !dbus_connection_get_is_connected(c) ||
            !dbus_connection_read_write(c, millisecondsLeft(deadline))) {
            return false;
        }
    }
    return true;
}

// The bus's Hello, which dbus_bus_register would send with a 25-second wait.
bool sayHello(DBusConnection* c, Clock::time_point deadline) {
    const Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello) {
        return false;
    }
    Error error;
    const Message reply(dbus_connection_send_with_reply_and_block(
        c, hello.get(), millisecondsLeft(deadline), error.get()));
    return reply != nullptr;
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
    BusApplicationAddress address{std::string(name), "/"};
    address.objectPath.append(name);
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
    if (!isWellKnownBusName(address.busName) ||
        !dbus_validate_path(address.objectPath.c_str(), nullptr)) {
        return false;
    }
    const std::string busAddress = sessionBusAddress();
    if (busAddress.empty() || !isLocalSocketAddress(busAddress.c_str())) {
        return false;
    }
    // libdbus would otherwise ignore SIGPIPE for the whole process on its first connection; the
    // guard covers the writes of this one.
    dbus_connection_set_change_sigpipe(FALSE);
    const BrokenPipeGuard guard;
    const auto deadline = Clock::now() + timeout;
    Error openError;
    const Connection connection(dbus_connection_open_private(busAddress.c_str(), openError.get()));
    if (!connection || !authenticate(connection.get(), deadline) ||
        !sayHello(connection.get(), deadline)) {
        return false;
    }
    const Message call = activateCall(address);
    if (!call) {
        return false;
    }
    Error error;
    const Message reply(dbus_connection_send_with_reply_and_block(
        connection.get(), call.get(), millisecondsLeft(deadline), error.get()));
    // No answer in time: the call is with the application, which may be busy.
    return reply != nullptr || error.is(DBUS_ERROR_NO_REPLY);
}

}  // namespace lumivar::platform
