// PluginDevice: the one virtual camera device. Its property table gives the camera's name, maker
// and identity, says it is a virtual, alive, running device that nobody hogs, lists its stream,
// and keeps the two values a client may write (exclusive access, device master), and the
// applications its host says consume the camera, which it hands to the device controller for
// the phones.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/object.h"
#include "shared/link/devices/phone_link.h"
#include "shared/records/active_app.h"

namespace lumivar {

class PluginDevice : public Object, public std::enable_shared_from_this<PluginDevice> {
  public:
    // The applications a host may name at once, and the bytes of one name: a host that names
    // more is refused rather than let its list grow each phone's messages without bound.
    static constexpr size_t maxClientApplications = 64;
    static constexpr size_t maxApplicationNameBytes = 1024;
    static constexpr size_t maxIconPathBytes = 4096;

    // A device on link, which it holds without keeping it alive (none: a device on its own).
    explicit PluginDevice(std::shared_ptr<PhoneLink> link = nullptr) : link_(std::move(link)) {}

    // 0 until start-up has the camera system make the identifiers.
    [[nodiscard]] CMIOObjectID objectID() const override { return objectID_.load(); }
    [[nodiscard]] CMIOObjectID streamID() const { return streamID_.load(); }
    void setObjectID(CMIOObjectID objectID) { objectID_.store(objectID); }
    void setStreamID(CMIOObjectID streamID) { streamID_.store(streamID); }

    [[nodiscard]] bool excludeNonDALAccess() const { return excludeNonDALAccess_.load(); }
    [[nodiscard]] int32_t deviceMaster() const { return deviceMaster_.load(); }
    // The applications the host last wrote, each once, in its order; empty before it wrote any.
    [[nodiscard]] std::vector<ActiveApp> clientApplications() const;
    // Reads applications from value (an array, kept by the caller, of names or of dictionaries
    // with a "name" and an optional "iconPath", all strings), stores them and hands them to the
    // controller, which tells the phones. kCMPlatformParamErr, nothing kept, for a
    // value that is no such array or goes past the bounds above; kCMIOHardwareNotRunningError
    // when the link is stopping and the phones cannot be told.
    [[nodiscard]] OSStatus setClientApplications(CFArrayRef value);

    const std::string name = "Lumivar";
    const std::string manufacturer = "Quellbrook";
    const std::string deviceUID = "Lumivar";
    const std::string modelUID = "Lumivar";

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    std::weak_ptr<PhoneLink> link_;
    // Written on one of the host's threads and read on another; never held while calling out.
    mutable std::mutex applicationsMutex_;
    std::vector<ActiveApp> clientApplications_;
    // Written by start-up and by clients on the camera service's threads, read on others.
    std::atomic<CMIOObjectID> objectID_{0};
    std::atomic<CMIOObjectID> streamID_{0};
    std::atomic<bool> excludeNonDALAccess_{false};
    std::atomic<int32_t> deviceMaster_{-1};
};

}  // namespace lumivar
