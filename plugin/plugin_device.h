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
    [[nodiscard]] CMIOObjectID objectID() const override { return _objectID.load(); }
    [[nodiscard]] CMIOObjectID streamID() const { return _streamID.load(); }
    void setObjectID(CMIOObjectID objectID) { _objectID.store(objectID); }
    void setStreamID(CMIOObjectID streamID) { _streamID.store(streamID); }

    [[nodiscard]] bool excludeNonDALAccess() const { return _excludeNonDALAccess.load(); }
    [[nodiscard]] int32_t deviceMaster() const { return _deviceMaster.load(); }

    const std::string name = "Lumivar";
    const std::string manufacturer = "Quellbrook";
    const std::string deviceUID = "Lumivar";
    const std::string modelUID = "Lumivar";

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    // Written by start-up and by clients on the camera service's threads, read on others.
    std::atomic<CMIOObjectID> _objectID{0};
    std::atomic<CMIOObjectID> _streamID{0};
    std::atomic<bool> _excludeNonDALAccess{false};
    std::atomic<int32_t> _deviceMaster{-1};
};

}  // namespace lumivar
