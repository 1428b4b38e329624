// DeviceController: the registry of connected phones and of listeners, and the dispatch of what
// the peer channel delivers. It is the channel's delegate and the controller every Device
// reaches through DeviceControllerProtocol. Runs on the channel's delivery thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/link/channel/peer_channel.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/records/active_app.h"
#include "shared/records/device.h"
#include "shared/records/device_controller_protocol.h"
#include "shared/records/message_receiver.h"
#include "shared/records/settings.h"

namespace lumivar {

// Every operation must run on the channel's delivery thread (checked in debug builds); there is
// no lock. Callers on other threads hand their work over with PhoneLink::post.
class DeviceController : public PeerChannelDelegate,
                         public DeviceControllerProtocol,
                         public MessageReceiver,
                         public std::enable_shared_from_this<DeviceController> {
  public:
    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;
    ~DeviceController() override = default;

    // Connected phones: in connection order, sorted by settings name each time one is added.
    [[nodiscard]] const std::vector<std::shared_ptr<Device>>& devices() const { return devices_; }
    // True once the channel reported its handshakes complete; never reset.
    [[nodiscard]] bool handshakeComplete() const { return handshakeComplete_; }

    // The first device with exactly this id, or null.
    [[nodiscard]] virtual std::shared_ptr<Device> device(const std::string& id) const;

    // What handleMessage and the channel callbacks run; a subclass may replace each, and every
    // caller reaches the replacement.
    void didReceiveSettings(std::shared_ptr<Settings> settings,
                            const std::string& deviceId) override;
    void didReceiveActiveApps(std::unordered_set<ActiveApp> apps,
                              const std::string& deviceId) override;
    virtual void didChangeConnection(bool connected, const std::string& deviceId);
    void didReceiveVideo(FramePayload data, const std::string& deviceId) override;
    void didReceiveState(Device::State state, const std::string& deviceId) override;

    // Listeners are compared by identity: adding one twice keeps one entry.
    void addListener(std::shared_ptr<DeviceProtocol> listener);
    void removeListener(const std::shared_ptr<DeviceProtocol>& listener);

    // Sends the device's settings to its phone (101), then stores them as received, so
    // listeners hear of them with changed false after the phone was sent them.
    void update(const std::shared_ptr<Device>& device) override;
    void sendPayload(std::string json, uint32_t type, const Device& device) override;

    // Channel callbacks. None lets an exception out: a failure is logged (category "link") and
    // the callback returns.
    bool channelShouldAcceptData(uint32_t type) override;
    void channelDidReceiveData(FramePayload&& data, uint32_t type,
                               const std::string& deviceId) override;
    void channelDidChangeConnection(bool connected, const std::string& deviceId) override;
    void channelHandshakesComplete(bool flag) override;

  protected:
    // The channel is borrowed: its owner (PhoneLink) keeps it alive for as long as this
    // controller and stops it before the controller goes.
    explicit DeviceController(PeerChannel& channel);

    // The second step of construction, once the object is owned by a shared_ptr: becomes the
    // channel's delegate and connects it.
    void start();

    // Debug builds stop here when called off the delivery thread.
    void assertOnDeliveryThread() const;

    // The handshake callback's work without the exception guard, for subclasses to extend.
    virtual void handshakesComplete();

    // A copy, so listeners may add or remove listeners while they are being told.
    [[nodiscard]] std::vector<std::shared_ptr<DeviceProtocol>> listeners() const {
        return listeners_;
    }

  private:
    PeerChannel& channel_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<std::shared_ptr<DeviceProtocol>> listeners_;
    bool handshakeComplete_ = false;
};

}  // namespace lumivar
