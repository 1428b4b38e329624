/*
 * Adds to the registry the choice of one active device, whose video alone is passed to listeners,
 * and tells the phones their state and the applications using their camera. The channel's
 * callbacks arrive at the overrides here, which join the base class's bookkeeping with updates of
 * active_, the decoder's frame rate and the merged application set. Until the handshake completes,
 * received states and connections leave active_ alone; handshakesComplete then settles it.
 */
#include "shared/link/devices/mac_device_controller.h"

#include <utility>

#include "platform/system/process_info.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar {

std::shared_ptr<MacDeviceController> MacDeviceController::create(PeerChannel& channel,
                                                                 AppSource appSource) {
    auto controller = std::make_shared<MacDeviceController>(Token{}, channel, std::move(appSource));
    controller->start();
    return controller;
}

MacDeviceController::MacDeviceController(Token, PeerChannel& channel, AppSource appSource)
    : DeviceController(channel), appSource_(std::move(appSource)) {
    h264Decoder_.frameRate = 30.0;
}

void MacDeviceController::setIsTransmittingVideo(bool value) {
    assertOnDeliveryThread();
    isTransmittingVideo_ = value;
    sendTransmittingStateWhereItDiffers();
}

// The old device is deactivated before the new one is activated: going from A to B, A is sent
// isActive false first, then B true, each just if its flag changes. A null id clears the choice.
void MacDeviceController::selectDevice(const std::optional<std::string>& id) {
    assertOnDeliveryThread();
    if (active_) {
        if (id && *id == active_->id()) {
            return;
        }
        deactivateActive();
        if (!id) {
            active_ = nullptr;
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

// Names need not be unique; the first match in list order wins. The lookup comes before the
// deactivation, so an unknown name leaves the active device as it is.
void MacDeviceController::selectDeviceNamed(const std::string& name) {
    assertOnDeliveryThread();
    if (active_ && active_->settings->name == name) {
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
    if (!app_) {
        app_ = appSource_ ? appSource_() : processApp();
    }
    return *app_;
}

void MacDeviceController::setServedApps(std::vector<ActiveApp> apps) {
    assertOnDeliveryThread();
    // An unset optional never equals a list, so the first call goes through even with an empty
    // one, and that ends the fallback to app() in sendClientApp.
    if (servedApps_ == apps) {
        return;
    }
    servedApps_ = std::move(apps);
    const auto current = devices();
    for (const auto& each : current) {
        sendClientApp(*each);
    }
}

void MacDeviceController::didReceiveSettings(std::shared_ptr<Settings> settings,
                                             const std::string& deviceId) {
    if (settings && active_ && active_->id() == deviceId) {
        // The rate has to be read here, as the move below gives the pointer away.
        h264Decoder_.frameRate = settings->activeFPS;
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
        active_ = device(deviceId);
        return;
    }
    if (const auto stored = device(deviceId)) {
        stored->state.isActive = false;
    }
}

void MacDeviceController::didReceiveActiveApps(std::unordered_set<ActiveApp> apps,
                                               const std::string& deviceId) {
    // Kept only for a connected phone: nothing would ever forget the list of one that is not.
    if (!device(deviceId)) {
        return;
    }
    activeAppsByDevice_[deviceId] = std::move(apps);
    // Listeners get the union over all phones: with x reporting {A} and then y {A, B}, they hear
    // {A, B} together with the id y.
    rebuildActiveApps();
    const auto current = activeApps_;
    for (const auto& listener : listeners()) {
        listener->activeAppsDidChange(current, deviceId);
    }
}

void MacDeviceController::didReceiveVideo(FramePayload data, const std::string& deviceId) {
    if (!active_ || active_->id() != deviceId) {
        ++inactiveVideoDropped_;
        return;
    }
    // The message's own buffer becomes the sample's block; its slice is never copied.
    const size_t length = data.size();
    const CFRef<CMSampleBufferRef> sample = h264Decoder_.decode(data.releaseBlock(), length);
    if (!sample) {
        return;
    }
    for (const auto& listener : listeners()) {
        listener->onBufferReceive(sample.get(), deviceId);
    }
}

void MacDeviceController::didChangeConnection(bool connected, const std::string& deviceId) {
    // Runs first so that devices() already holds the new phone, or lacks the one that left, when
    // the active device is chosen below.
    DeviceController::didChangeConnection(connected, deviceId);
    if (handshakeComplete()) {
        if (connected && !active_) {
            selectDevice(deviceId);
        } else if (!connected && active_ && active_->id() == deviceId) {
            const auto& left = devices();
            selectDevice(left.empty() ? std::nullopt : std::optional(left.front()->id()));
        }
    }
    if (connected) {
        if (const auto added = device(deviceId)) {
            sendClientApp(*added);
        }
    }
    sendTransmittingStateWhereItDiffers();
    // The && keeps a connect from erasing anything. The list is forgotten before listeners are
    // told of the disconnect, but the changed set is announced after it.
    const bool appsChanged = !connected && forgetActiveApps(deviceId);
    for (const auto& listener : listeners()) {
        listener->connectionDidChange(connected, deviceId);
    }
    if (appsChanged) {
        const auto current = activeApps_;
        for (const auto& listener : listeners()) {
            listener->activeAppsDidChange(current, deviceId);
        }
    }
}

// True just when the merged set changed. With x {A} and y {A, B}, losing x gives false as y still
// has A, while losing y gives true.
bool MacDeviceController::forgetActiveApps(const std::string& deviceId) {
    if (activeAppsByDevice_.erase(deviceId) == 0) {
        return false;
    }
    const auto before = activeApps_;
    rebuildActiveApps();
    return activeApps_ != before;
}

void MacDeviceController::rebuildActiveApps() {
    // Built from nothing each time, since an application may be listed by several phones and
    // taking out one phone's entries could remove another's.
    activeApps_.clear();
    for (const auto& [id, apps] : activeAppsByDevice_) {
        activeApps_.insert(apps.begin(), apps.end());
    }
}

void MacDeviceController::handshakesComplete() {
    DeviceController::handshakesComplete();
    active_ = nullptr;
    // A phone that declared itself active before the handshake completed is adopted without a
    // message; if none did, the first in the list is chosen below and told.
    for (const auto& each : devices()) {
        if (each->state.isActive) {
            active_ = each;
            break;
        }
    }
    if (!active_ && !devices().empty()) {
        selectDevice(devices().front()->id());
    }
}

void MacDeviceController::makeActive(const std::shared_ptr<Device>& device) {
    active_ = device;
    if (!device->state.isActive) {
        device->state.isActive = true;
        sendState(*device);
    }
    h264Decoder_.frameRate = device->settings->activeFPS;
    // The qualified call skips the override here, whose rate update is already done, and lets
    // listeners hear the active phone's settings.
    DeviceController::didReceiveSettings(device->settings, device->id());
}

// Leaves active_ pointing to the device; replacing or clearing it is up to the caller.
void MacDeviceController::deactivateActive() {
    if (active_ && active_->state.isActive) {
        active_->state.isActive = false;
        sendState(*active_);
    }
}

void MacDeviceController::sendState(const Device& device) {
    send(device.state, MessageType::state, device);
}

// While no list was ever set, this process's own choice, app(), is sent; a list that is set but
// empty sends nothing.
void MacDeviceController::sendClientApp(const Device& device) {
    if (!servedApps_) {
        send(app(), MessageType::clientApp, device);
        return;
    }
    if (!servedApps_->empty()) {
        sendPayload(encodeClientApps(*servedApps_), rawValue(MessageType::clientApp), device);
    }
}

void MacDeviceController::sendTransmittingStateWhereItDiffers() {
    // A copy: sending may not, but a future channel could, call back into the registry.
    const auto current = devices();
    for (const auto& each : current) {
        if (each->state.isTransmittingVideo != isTransmittingVideo_) {
            each->state.isTransmittingVideo = isTransmittingVideo_;
            sendState(*each);
        }
    }
}

ActiveApp MacDeviceController::processApp() {
    proc_bsdinfo info{};
    std::optional<uint32_t> parent;
    // The call returns the number of bytes it filled in; anything but the full size leaves parent
    // unset.
    if (proc_pidinfo(getpid(), PROC_PIDTBSDINFO, 0, &info, sizeof info) ==
        static_cast<int>(sizeof info)) {
        parent = info.pbi_ppid;
    }
    const RunningApplication current = currentApplication();
    // Process 1 is launchd, which is no application to name, so the running ones are not even
    // fetched.
    if (!parent || *parent == 1) {
        return chooseApp(parent, {}, current);
    }
    return chooseApp(parent, runningApplications(), current);
}

// With parent 500 and a running application of that id, its name is used; without a match, or with
// parent unset or 1, the current application's. A missing name becomes an empty string.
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
    return ActiveApp{chosen->localizedName.value_or(std::string()), std::string()};
}

}  // namespace lumivar
