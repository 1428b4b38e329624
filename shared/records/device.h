// Device: one connected phone, shared by reference, with its latest settings and state, and the
// edit operations through which the user interface changes its settings. Each edit that changes
// something ends by asking the device's controller to send the settings to the phone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shared/records/active_app.h"
#include "shared/records/camera.h"
#include "shared/records/settings.h"

namespace lumivar {

class DeviceControllerProtocol;

class Device : public std::enable_shared_from_this<Device> {
    struct Token {
        explicit Token() = default;
    };

  public:
    struct State {
        bool isActive = false;             // the phone this side has chosen
        bool isTransmittingVideo = false;  // this side wants video from it

        bool operator==(const State&) const = default;
    };

    // A device with new-record settings and state. The controller is held weakly: it lives as
    // long as the process and holds its devices, so a strong reference would be a cycle. Edits
    // on a device whose controller is gone change the record and send nothing.
    [[nodiscard]] static std::shared_ptr<Device> create(
        std::string id, std::weak_ptr<DeviceControllerProtocol> delegate);

    Device(Token, std::string id, std::weak_ptr<DeviceControllerProtocol> delegate);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The channel's id of the phone; fixed.
    [[nodiscard]] const std::string& id() const { return id_; }
    // The controller that created the device; null once it is gone.
    [[nodiscard]] std::shared_ptr<DeviceControllerProtocol> delegate() const {
        return delegate_.lock();
    }

    // Replaced whole when the phone sends new settings. Keep it non-null: while it is null the
    // edit operations do nothing.
    std::shared_ptr<Settings> settings;
    State state;
    // Not set or read by anything on this side.
    std::optional<ActiveApp> activeApp;

    // Picks fps if the active format's range holds it, else 60, 30 or 24 if the range holds
    // them, else the range's maximum. Does nothing when fps is already the rate or there is no
    // active format; otherwise sends (when notify) even if the rate ends up unchanged.
    void setFrameRate(double fps, bool notify);
    // Flash stays off unless the active lens has one; sends only when the value changed.
    void setFlash(bool enabled);
    // Chooses the first format of the active lens with this label and, when the current rate
    // does not fit it, the best rate that does.
    void setResolution(const std::string& label, bool notify);
    // Makes camera the active lens: mirrored for a front lens, not for a back one, flash off
    // when the lens has none, and the lens's default format when the current resolution and
    // rate do not fit it. A lens without formats keeps the current resolution and rate.
    void setLens(const Camera& camera, bool notify);

    // "Device(id: ..., name: ..., state: State(isActive: ..., isTransmittingVideo: ...))".
    [[nodiscard]] std::string debugDescription() const;

  private:
    void update();
    void applyFrameRateFor(const Camera::Format::FrameRateRange& range, bool notify);

    const std::string id_;
    const std::weak_ptr<DeviceControllerProtocol> delegate_;
};

}  // namespace lumivar
