/*
 * Keeps the list of connected phones and passes messages between a PeerChannel and the listeners.
 * The channel calls in through the channel* methods, which check the thread and run their work
 * under guardExceptions; payloads go to handleMessage with this controller as the receiver.
 * Settings reach both the stored Device and the listeners, while state is only stored. The device
 * and listener lists are used without a lock, so all calls belong on the delivery thread.
 */
#include "shared/link/devices/device_controller.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "platform/system/exception_guard.h"
#include "platform/system/status_line.h"
#include "shared/link/channel/internal/link_log.h"
#include "shared/records/handle_message.h"
#include "shared/records/message_type.h"

namespace lumivar {

namespace {

// Ids come from the phone side (a USB serial number, an endpoint text); a control character in
// one must not break the one-line-per-event output.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Without the cast, a signed char holding a UTF-8 byte such as 0xC3 would be -61, below
        // 0x20, and would be replaced too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return out;
}

}  // namespace

DeviceController::DeviceController(PeerChannel& channel) : channel_(channel) {}

void DeviceController::start() {
    // The delegate is set before connecting, so that the first callbacks have a receiver.
    channel_.setDelegate(this);
    channel_.connect(PeerChannel::channelPortNumber);
}

void DeviceController::assertOnDeliveryThread() const {
    // Checked only in builds without NDEBUG.
    assert(channel_.isDeliveryThread() && "the device controller runs on the delivery thread");
}

std::shared_ptr<Device> DeviceController::device(const std::string& id) const {
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [&id](const auto& device) { return device->id() == id; });
    return found == devices_.end() ? nullptr : *found;
}

void DeviceController::didReceiveSettings(std::shared_ptr<Settings> settings,
                                          const std::string& deviceId) {
    if (!settings) {
        return;
    }
    // Stays true for an id not in the list: listeners are still told, but nothing is stored.
    bool changed = true;
    if (const auto stored = device(deviceId)) {
        // Compares contents, not pointers, and must come before the assignment that replaces the
        // old settings.
        changed = !(stored->settings && *stored->settings == *settings);
        stored->settings = settings;
    }
    for (const auto& listener : listeners()) {
        listener->settingsDidChange(settings, deviceId, changed);
    }
}

void DeviceController::didReceiveState(Device::State state, const std::string& deviceId) {
    if (const auto stored = device(deviceId)) {
        stored->state = state;
    }
}

void DeviceController::didReceiveActiveApps(std::unordered_set<ActiveApp> /*apps*/,
                                            const std::string& /*deviceId*/) {}

void DeviceController::didReceiveVideo(FramePayload /*data*/, const std::string& /*deviceId*/) {}

void DeviceController::didChangeConnection(bool connected, const std::string& deviceId) {
    if (!connected) {
        std::erase_if(devices_,
                      [&deviceId](const auto& device) { return device->id() == deviceId; });
        return;
    }
    // A repeated report for a listed id keeps the Device with its settings and state; only a
    // disconnect makes way for a new one.
    if (device(deviceId)) {
        return;
    }
    // The weak pointer is empty unless a shared_ptr owns this controller.
    devices_.push_back(Device::create(deviceId, weak_from_this()));
    // Equal names keep their connection order. Sorting happens only here, so a name changed later
    // moves its device at the next new connection.
    std::stable_sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
        return a->settings->name < b->settings->name;
    });
}

void DeviceController::addListener(std::shared_ptr<DeviceProtocol> listener) {
    assertOnDeliveryThread();
    // A listener added twice is still told only once per change.
    if (!listener ||
        std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
        return;
    }
    listeners_.push_back(std::move(listener));
}

void DeviceController::removeListener(const std::shared_ptr<DeviceProtocol>& listener) {
    assertOnDeliveryThread();
    std::erase(listeners_, listener);
}

void DeviceController::update(const std::shared_ptr<Device>& device) {
    assertOnDeliveryThread();
    if (!device || !device->settings) {
        return;
    }
    // Held here: a listener may replace the device's settings while it is being told.
    const std::shared_ptr<Settings> settings = device->settings;
    // The phone is sent the settings before the local listeners hear of them.
    send(*settings, MessageType::settings, *device);
    didReceiveSettings(settings, device->id());
}

void DeviceController::sendPayload(std::string json, uint32_t type, const Device& device) {
    assertOnDeliveryThread();
    channel_.sendPayload(std::move(json), type, device.id());
}

bool DeviceController::channelShouldAcceptData(uint32_t /*type*/) {
    return true;
}

void DeviceController::channelDidReceiveData(FramePayload&& data, uint32_t type,
                                             const std::string& deviceId) {
    assertOnDeliveryThread();
    guardExceptions(linkLog, "channelDidReceiveData",
                    [&] { handleMessage(std::move(data), type, deviceId, *this); });
}

void DeviceController::channelDidChangeConnection(bool connected, const std::string& deviceId) {
    assertOnDeliveryThread();
    guardExceptions(linkLog, "channelDidChangeConnection", [&] {
        // Only the printed id is cleaned; the list is keyed by the raw one.
        printStatusLine("Connected " + printable(deviceId) + (connected ? ": true" : ": false"));
        didChangeConnection(connected, deviceId);
    });
}

// The flag is ignored, so handshakes cut off at the limit count as complete too.
void DeviceController::channelHandshakesComplete(bool /*flag*/) {
    assertOnDeliveryThread();
    guardExceptions(linkLog, "channelHandshakesComplete", [&] { handshakesComplete(); });
}

void DeviceController::handshakesComplete() {
    printStatusLine("handshake completed");
    handshakeComplete_ = true;
}

}  // namespace lumivar
