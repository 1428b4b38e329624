// MacDeviceController: the device controller each process runs. It chooses the active phone,
// keeps every phone told whether this process wants video and which application it serves,
// turns video messages into compressed samples for the listeners, and keeps the set of client
// applications each phone reports, for as long as that phone is connected. One instance per
// process, inside its PhoneLink.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/system/running_application.h"
#include "shared/link/devices/device_controller.h"
#include "shared/records/active_app.h"
#include "shared/video/decoder.h"

namespace lumivar {

class MacDeviceController : public DeviceController {
    struct Token {
        explicit Token() = default;
    };

  public:
    // Says which application this process serves; asked once, on first use.
    using AppSource = std::function<ActiveApp()>;

    // A controller on channel, already its delegate and connected; PhoneLink makes it and keeps
    // the channel alive for it. appSource defaults to processApp.
    [[nodiscard]] static std::shared_ptr<MacDeviceController> create(PeerChannel& channel,
                                                                     AppSource appSource = {});

    MacDeviceController(Token, PeerChannel& channel, AppSource appSource);

    // The phone whose settings and video this process uses; null when there is none.
    [[nodiscard]] const std::shared_ptr<Device>& active() const { return active_; }
    // The client applications using the camera: the union of what each connected phone last
    // reported (each process picks its own active phone, so an application may be served by any
    // of them). A phone's list goes when that phone disconnects.
    [[nodiscard]] const std::unordered_set<ActiveApp>& activeApps() const { return activeApps_; }
    [[nodiscard]] bool isTransmittingVideo() const { return isTransmittingVideo_; }
    // Stores the value, then tells (103) every phone whose state differs from it; runs on every
    // call, so phones already in step are sent nothing.
    void setIsTransmittingVideo(bool value);

    // Makes the device with this id active (none: no active device), telling the old and the
    // new phone with 103, and tells listeners of the new one's settings (changed false).
    void selectDevice(const std::optional<std::string>& id);
    // The same by settings name, for the companion app's device menus: the first device with
    // that name. Nothing happens when the active device has that name or no device has it.
    void selectDeviceNamed(const std::string& name);

    // The application this process serves, computed on first use and kept, also if the
    // computation found nothing better than this process's program name.
    [[nodiscard]] const ActiveApp& app();
    // What the process's host says this process serves now (a camera service: the applications
    // that consume its camera), told to the phones in app's place from then on. A change goes at
    // once to every connected phone as one clientApp message, and a phone that connects later
    // hears the current list; while the list is empty nothing is sent (the process wants no
    // video then, so the phones list it for nobody). A host that never calls it gets app.
    void setServedApps(std::vector<ActiveApp> apps);

    // The active phone's video goes through this decoder; its frame rate follows that phone's
    // settings.
    [[nodiscard]] Decoder& h264Decoder() { return h264Decoder_; }
    // Video messages from phones that were not the active one, dropped before the decoder: two
    // phones' pictures interleaved in one stream would be neither camera.
    [[nodiscard]] uint64_t inactiveVideoDropped() const { return inactiveVideoDropped_; }

    void didReceiveSettings(std::shared_ptr<Settings> settings,
                            const std::string& deviceId) override;
    void didReceiveState(Device::State state, const std::string& deviceId) override;
    void didReceiveActiveApps(std::unordered_set<ActiveApp> apps,
                              const std::string& deviceId) override;
    void didReceiveVideo(FramePayload data, const std::string& deviceId) override;
    void didChangeConnection(bool connected, const std::string& deviceId) override;

    // The application this process serves: the running application that started it (its parent
    // process), unless that is the system's launch process (1) or no running application;
    // otherwise this process's own application. iconPath is always empty.
    [[nodiscard]] static ActiveApp processApp();
    // processApp's choice from what it found. parent is none when it could not be read.
    [[nodiscard]] static ActiveApp chooseApp(std::optional<uint32_t> parent,
                                             const std::vector<RunningApplication>& running,
                                             const RunningApplication& current);

  protected:
    void handshakesComplete() override;

  private:
    // The last steps of both selections: device becomes active (told with 103 unless it already
    // thought so), the decoder takes its frame rate, listeners hear of its settings.
    void makeActive(const std::shared_ptr<Device>& device);
    // The old active device, if it thought itself active, is told it no longer is.
    void deactivateActive();
    void sendState(const Device& device);
    // Who this process serves: the host's list when it gave one (nothing while it is empty),
    // else app.
    void sendClientApp(const Device& device);
    void sendTransmittingStateWhereItDiffers();
    // Forgets a phone's applications; true when that changed the union.
    bool forgetActiveApps(const std::string& deviceId);
    void rebuildActiveApps();

    Decoder h264Decoder_;
    std::shared_ptr<Device> active_;
    std::map<std::string, std::unordered_set<ActiveApp>> activeAppsByDevice_;
    std::unordered_set<ActiveApp> activeApps_;
    bool isTransmittingVideo_ = false;
    uint64_t inactiveVideoDropped_ = 0;
    std::optional<ActiveApp> app_;
    std::optional<std::vector<ActiveApp>> servedApps_;
    AppSource appSource_;
};

}  // namespace lumivar
