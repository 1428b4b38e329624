// PhoneLink: the composition root of one process's connection to its phones. It is built with
// its channel (normally a LinkChannel with the process's configuration and dispatcher) and owns
// it and the device controller on top, in that order: the controller borrows the channel and is
// the channel's delegate, and destroying the link first stops the channel (no callback or posted
// work runs after that) and then lets the controller go.
//
// The plug-in uses one link per process, shared(); the companion app builds its own with a
// dispatcher onto its UI thread; tests build theirs on a test channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/link/channel/link_channel.h"
#include "shared/link/channel/peer_channel.h"
#include "shared/link/devices/mac_device_controller.h"

namespace lumivar {

class PhoneLink {
    struct Token {
        explicit Token() = default;
    };

  public:
    // A link over channel: the controller becomes its delegate and connects it.
    [[nodiscard]] static std::shared_ptr<PhoneLink> create(
        std::unique_ptr<PeerChannel> channel, MacDeviceController::AppSource appSource = {});
    // A link over a LinkChannel with config, delivering its callbacks through dispatcher (on the
    // I/O thread when null). The channel delivers the phone's messages (phoneMessageTypes),
    // whatever config.delivered held.
    [[nodiscard]] static std::shared_ptr<PhoneLink> open(
        LinkChannelConfig config, std::shared_ptr<Dispatcher> dispatcher = nullptr,
        MacDeviceController::AppSource appSource = {});
    // The process's link, with the process's configuration (LinkChannelConfig::fromEnvironment)
    // and callbacks on its I/O thread; made and connected on first use, from any thread, and never
    // destroyed: code on other threads (a host application's, libusbmuxd's) may still reach it
    // while the process ends. At exit its I/O thread is stopped so that nothing runs while the
    // host application tears down.
    [[nodiscard]] static std::shared_ptr<PhoneLink> shared();

    PhoneLink(Token, std::unique_ptr<PeerChannel> channel);
    ~PhoneLink();
    PhoneLink(const PhoneLink&) = delete;
    PhoneLink& operator=(const PhoneLink&) = delete;

    // Delivery thread only.
    [[nodiscard]] MacDeviceController& controller() const { return *controller_; }

    // Hands work for the controller to the delivery thread and returns at once; false when the
    // link is stopping, and the work then never runs. From any thread.
    [[nodiscard]] bool post(std::function<void(MacDeviceController&)> work);
    [[nodiscard]] bool isDeliveryThread() const { return channel_->isDeliveryThread(); }

    // Stops the channel's I/O thread at process exit, destroying nothing it may still touch.
    void stopForExit();
    // Ends the connections to the phones and stops the channel's threads for good (LinkChannel's
    // stop), destroying nothing: a host that tears the plug-in down may still call into it.
    void stop();
    // stop() on the process's link when it was made; nothing otherwise. Any thread.
    static void stopShared();

    // Video frames the channel dropped because the delivery thread was behind (0 for a channel
    // that never drops). Any thread.
    [[nodiscard]] uint64_t videoFramesDropped() const;

  private:
    std::unique_ptr<PeerChannel> channel_;
    std::shared_ptr<MacDeviceController> controller_;
};

}  // namespace lumivar
