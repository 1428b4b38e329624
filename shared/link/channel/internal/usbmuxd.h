// Usbmuxd: the usbmuxd daemon as the link's USB transport uses it, behind a small interface so
// that tests can stand in for the daemon. UsbmuxdClient is the real one (libusbmuxd).
// Subscription events may arrive on a thread of the implementation's; listing and connecting
// may block, so the transport calls them on a worker thread of its own, never on the I/O thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivar {

struct UsbmuxdDevice {
    uint32_t handle = 0;  // usbmuxd's number for this attachment
    std::string udid;
};

class Usbmuxd {
  public:
    using EventHandler = std::function<void(bool attached, const UsbmuxdDevice& device)>;

    virtual ~Usbmuxd() = default;

    // Follows attach and detach events from now on. The handler must only hand over. False
    // when events cannot be followed.
    [[nodiscard]] virtual bool subscribe(EventHandler handler) = 0;
    // After it returns the handler is not called again.
    virtual void unsubscribe() = 0;
    // The phones attached now; empty when no daemon answers. Blocks.
    [[nodiscard]] virtual std::optional<std::vector<UsbmuxdDevice>> listDevices() = 0;
    // A connected stream socket to the port on the phone, or empty when refused. Blocks.
    [[nodiscard]] virtual std::optional<int> connect(uint32_t handle, uint16_t port) = 0;
    // Closes a socket connect() returned.
    virtual void disconnect(int fd) = 0;
    // Where the daemon is looked for, for log lines.
    [[nodiscard]] virtual std::string daemonAddress() const = 0;
};

}  // namespace lumivar
