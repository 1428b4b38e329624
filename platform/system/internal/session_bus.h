// A private connection to the user's session bus with libdbus, made and used within a deadline:
// libdbus alone would wait without a limit for a bus that accepts but never answers. Only local
// sockets are used, and nothing is started to find the bus.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>

namespace lumivar::platform {

using BusClock = std::chrono::steady_clock;

struct BusConnectionCloser {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using BusConnection = std::unique_ptr<DBusConnection, BusConnectionCloser>;

struct BusMessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using BusMessage = std::unique_ptr<DBusMessage, BusMessageUnref>;

// A DBusError that is freed when it goes.
class BusError {
  public:
    BusError() { dbus_error_init(&error_); }
    ~BusError() { dbus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    DBusError* get() { return &error_; }
    [[nodiscard]] bool is(const char* name) const { return dbus_error_has_name(&error_, name); }

  private:
    DBusError error_;
};

// The session bus named by DBUS_SESSION_BUS_ADDRESS or found at $XDG_RUNTIME_DIR/bus,
// authenticated and registered (Hello) by deadline; none otherwise. The caller's thread blocks
// SIGPIPE around its use of the connection (BrokenPipeGuard): libdbus is told to leave the
// process's SIGPIPE alone.
[[nodiscard]] BusConnection openSessionBus(BusClock::time_point deadline);

// Milliseconds to deadline, at least 1 (libdbus takes 0 and below as its default wait).
[[nodiscard]] int busMillisecondsLeft(BusClock::time_point deadline);

}  // namespace lumivar::platform
