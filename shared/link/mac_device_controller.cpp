#include "shared/link/mac_device_controller.h"

#include <utility>

#include "platform/process_info.h"
#include "shared/link/shared_channel.h"
#include "shared/records/message_type.h"

namespace lumivar {

std::shared_ptr<MacDeviceController> MacDeviceController::shared() {
    // Never destroyed: the controller must outlive every listener and callback, up to the
    // process's very end, also inside a host application that is quitting.
    static auto* const instance = new std::shared_ptr<MacDeviceController>(
        create(std::shared_ptr<PeerChannel>(&sharedChannel(), [](PeerChannel*) {})));
    return *instance;
}

std::shared_ptr<MacDeviceController> MacDeviceController::create(
    std::shared_ptr<PeerChannel> channel, AppSource appSource) {
    auto controller =
        std::make_shared<MacDeviceController>(Token{}, std::move(channel), std::move(appSource));
    controller->start();
    return controller;
}

MacDeviceController::MacDeviceController(Token, std::shared_ptr<PeerChannel> channel,
                                         AppSource appSource)
    : DeviceController(std::move(channel)), _appSource(std::move(appSource)) {
    _h264Decoder.frameRate = 30.0;
}

void MacDeviceController::setIsTransmittingVideo(bool value) {
    _isTransmittingVideo = value;
    sendTransmittingStateWhereItDiffers();
}

void MacDeviceController::selectDevice(const std::optional<std::string>& id) {
    if (_active) {
        if (id && *id == _active->id()) {
            return;
        }
        deactivateActive();
        if (!id) {
            _active = nullptr;
            return;
        }
    }
    if (!id) {
        return;
    }
    // Not found: a previous active device stays in active, now told it is not active.
    if (const auto chosen = device(*id)) {
        makeActive(chosen);
    }
}

void MacDeviceController::selectDeviceNamed(const std::string& name) {
    if (_active && _active->settings->name == name) {
        return;
    }
    std::shared_ptr<Device> chosen;
    for (const auto& candidate : devices()) {
        if (candidate->settings->name == name) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen) {
        return;
    }
    deactivateActive();
    makeActive(chosen);
}

const ActiveApp& MacDeviceController::app() {
    if (!_app) {
        _app = _appSource ? _appSource() : processApp();
    }
    return *_app;
}

void MacDeviceController::runOnDeliveryThread(const std::function<void()>& work) {
    channel().runOnDeliveryThread(work);
}

void MacDeviceController::didReceiveSettings(std::shared_ptr<Settings> settings,
                                             const std::string& deviceId) {
    if (settings && _active && _active->id() == deviceId) {
        _h264Decoder.frameRate = settings->activeFPS;
    }
    DeviceController::didReceiveSettings(std::move(settings), deviceId);
}

void MacDeviceController::didReceiveState(Device::State state, const std::string& deviceId) {
    DeviceController::didReceiveState(state, deviceId);
    if (!handshakeComplete()) {
        return;
    }
    if (state.isActive) {
        // The phone chose: it is the active one, and every other device is not.
        for (const auto& each : devices()) {
            each->state.isActive = each->id() == deviceId;
        }
        _active = device(deviceId);
        return;
    }
    if (const auto stored = device(deviceId)) {
        stored->state.isActive = false;
    }
}

void MacDeviceController::didReceiveActiveApps(std::unordered_set<ActiveApp> apps,
                                               const std::string& deviceId) {
    _activeApps = std::move(apps);
    const auto current = _activeApps;
    for (const auto& listener : listeners()) {
        listener->activeAppsDidChange(current, deviceId);
    }
}

void MacDeviceController::didReceiveVideo(std::span<const uint8_t> data,
                                          const std::string& deviceId) {
    // The message's own buffer becomes the sample's block when it can be had; its slice is then
    // never copied.
    FramePayload message = takeMessageBuffer(data);
    const size_t length = message.size();
    const CFRef<CMSampleBufferRef> sample =
        message.empty() ? _h264Decoder.decode(data)
                        : _h264Decoder.decode(message.releaseBlock(), length);
    if (!sample) {
        return;
    }
    for (const auto& listener : listeners()) {
        listener->onBufferReceive(sample.get(), deviceId);
    }
}

void MacDeviceController::didChangeConnection(bool connected, const std::string& deviceId) {
    DeviceController::didChangeConnection(connected, deviceId);
    if (handshakeComplete()) {
        if (connected && !_active) {
            selectDevice(deviceId);
        } else if (!connected && _active && _active->id() == deviceId) {
            const auto& left = devices();
            selectDevice(left.empty() ? std::nullopt : std::optional(left.front()->id()));
        }
    }
    if (connected) {
        if (const auto added = device(deviceId)) {
            send(app(), MessageType::clientApp, *added);
        }
    }
    sendTransmittingStateWhereItDiffers();
    for (const auto& listener : listeners()) {
        listener->connectionDidChange(connected, deviceId);
    }
}

void MacDeviceController::handshakesComplete() {
    DeviceController::handshakesComplete();
    _active = nullptr;
    for (const auto& each : devices()) {
        if (each->state.isActive) {
            _active = each;
            break;
        }
    }
    if (!_active && !devices().empty()) {
        selectDevice(devices().front()->id());
    }
}

void MacDeviceController::makeActive(const std::shared_ptr<Device>& device) {
    _active = device;
    if (!device->state.isActive) {
        device->state.isActive = true;
        sendState(*device);
    }
    _h264Decoder.frameRate = device->settings->activeFPS;
    DeviceController::didReceiveSettings(device->settings, device->id());
}

void MacDeviceController::deactivateActive() {
    if (_active && _active->state.isActive) {
        _active->state.isActive = false;
        sendState(*_active);
    }
}

void MacDeviceController::sendState(const Device& device) {
    // Carries both flags, so a change of one repeats the other's current value.
    send(device.state, MessageType::state, device);
}

void MacDeviceController::sendTransmittingStateWhereItDiffers() {
    // A copy: sending may not, but a future channel could, call back into the registry.
    const auto current = devices();
    for (const auto& each : current) {
        if (each->state.isTransmittingVideo != _isTransmittingVideo) {
            each->state.isTransmittingVideo = _isTransmittingVideo;
            sendState(*each);
        }
    }
}

ActiveApp MacDeviceController::processApp() {
    proc_bsdinfo info{};
    std::optional<uint32_t> parent;
    // The call returns the bytes filled in; anything short of the whole struct leaves parent
    // empty.
    if (proc_pidinfo(getpid(), PROC_PIDTBSDINFO, 0, &info, sizeof info) ==
        static_cast<int>(sizeof info)) {
        parent = info.pbi_ppid;
    }
    const RunningApplication current = currentApplication();
    // chooseApp() would pick current in these cases, so the applications are not listed.
    if (!parent || *parent == 1) {
        return chooseApp(parent, {}, current);
    }
    return chooseApp(parent, runningApplications(), current);
}

ActiveApp MacDeviceController::chooseApp(std::optional<uint32_t> parent,
                                         const std::vector<RunningApplication>& running,
                                         const RunningApplication& current) {
    const RunningApplication* chosen = &current;
    if (parent && *parent != 1) {
        for (const auto& candidate : running) {
            if (static_cast<uint32_t>(candidate.processIdentifier) == *parent) {
                chosen = &candidate;
                break;
            }
        }
    }
    // A matching parent without a name gives an empty name, not current's.
    return ActiveApp{chosen->localizedName.value_or(std::string()), std::string()};
}

}  // namespace lumivar
