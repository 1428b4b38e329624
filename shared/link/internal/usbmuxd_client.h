// UsbmuxdClient: the few libusbmuxd calls the link makes, in C++ terms. The attach/detach
// subscription calls back on libusbmuxd's own thread; listing and connecting block, so they run
// on the link's blocking-call worker, never on its I/O thread. USBMUXD_SOCKET_ADDRESS
// ("UNIX:/path") points libusbmuxd at another daemon.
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

class UsbmuxdClient {
  public:
    using EventHandler = std::function<void(bool attached, const UsbmuxdDevice& device)>;

    UsbmuxdClient() = default;
    UsbmuxdClient(const UsbmuxdClient&) = delete;
    UsbmuxdClient& operator=(const UsbmuxdClient&) = delete;
    // Unsubscribes.
    ~UsbmuxdClient();

    // Follows attach and detach events from now on; libusbmuxd keeps trying quietly while no
    // daemon runs. The handler runs on libusbmuxd's thread under its lock: it must only hand
    // over. False when libusbmuxd could not start its listener.
    [[nodiscard]] bool subscribe(EventHandler handler);
    // After it returns the handler is not called again. May wait up to about a second.
    void unsubscribe();

    // The phones attached now; empty when no daemon answers. Blocks.
    [[nodiscard]] static std::optional<std::vector<UsbmuxdDevice>> listDevices();
    // A connected stream socket to the port on the phone, or empty when refused. Blocks.
    [[nodiscard]] static std::optional<int> connect(uint32_t handle, uint16_t port);
    // Closes a socket connect() returned.
    static void disconnect(int fd);
    // Where libusbmuxd looks for the daemon, for log lines.
    [[nodiscard]] static std::string daemonAddress();

  private:
    static void onEvent(const void* event, void* userData);

    EventHandler handler_;
    void* context_ = nullptr;
};

}  // namespace lumivar
