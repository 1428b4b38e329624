// UsbmuxdClient: the daemon through libusbmuxd. The attach/detach subscription calls back on
// libusbmuxd's own thread, under its lock. USBMUXD_SOCKET_ADDRESS ("UNIX:/path") points
// libusbmuxd at another daemon.
#pragma once

#include "shared/link/channel/internal/usbmuxd.h"

namespace lumivar {

class UsbmuxdClient final : public Usbmuxd {
  public:
    UsbmuxdClient() = default;
    UsbmuxdClient(const UsbmuxdClient&) = delete;
    UsbmuxdClient& operator=(const UsbmuxdClient&) = delete;
    // Unsubscribes.
    ~UsbmuxdClient() override;

    // libusbmuxd keeps trying quietly while no daemon runs. False when it could not start its
    // listener.
    [[nodiscard]] bool subscribe(EventHandler handler) override;
    // Never waits for libusbmuxd's thread: the process keeps one subscription of its own.
    void unsubscribe() override;
    [[nodiscard]] std::optional<std::vector<UsbmuxdDevice>> listDevices() override;
    [[nodiscard]] std::optional<int> connect(uint32_t handle, uint16_t port) override;
    void disconnect(int fd) override;
    [[nodiscard]] std::string daemonAddress() const override;

  private:
    static void onEvent(const void* event, void* userData);

    EventHandler handler_;
    void* context_ = nullptr;
};

}  // namespace lumivar
