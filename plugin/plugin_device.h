// PluginDevice: the one virtual camera device. Its property table gives the camera's name, maker
// and identity, says it is a virtual, alive, running device that nobody hogs, lists its stream,
// and keeps the two values a client may write (exclusive access, device master).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/object.h"

namespace lumivar {

class PluginDevice : public Object, public std::enable_shared_from_this<PluginDevice> {
  public:
    PluginDevice() = default;

    // 0 until start-up has the camera system make the identifiers.
    [[nodiscard]] CMIOObjectID objectID() const override { return objectID_.load(); }
    [[nodiscard]] CMIOObjectID streamID() const { return streamID_.load(); }
    void setObjectID(CMIOObjectID objectID) { objectID_.store(objectID); }
    void setStreamID(CMIOObjectID streamID) { streamID_.store(streamID); }

    [[nodiscard]] bool excludeNonDALAccess() const { return excludeNonDALAccess_.load(); }
    [[nodiscard]] int32_t deviceMaster() const { return deviceMaster_.load(); }

    const std::string name = "Lumivar";
    const std::string manufacturer = "Quellbrook";
    const std::string deviceUID = "Lumivar";
    const std::string modelUID = "Lumivar";

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    // Written by start-up and by clients on the camera service's threads, read on others.
    std::atomic<CMIOObjectID> objectID_{0};
    std::atomic<CMIOObjectID> streamID_{0};
    std::atomic<bool> excludeNonDALAccess_{false};
    std::atomic<int32_t> deviceMaster_{-1};
};

}  // namespace lumivar
