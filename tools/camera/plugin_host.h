// PluginHost: the camera service's side of a plug-in's start-up. It makes the plug-in object's
// identifier, hears what the plug-in publishes (devices owned by the system object, streams
// owned by a device) and calls InitializeWithObjectID; afterwards it is the handle through which
// properties are read and streams are driven.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/frameworks/cmio_object.h"
#include "platform/system/expected.h"
#include "tools/camera/bundle_loader.h"

namespace lumivar {

struct PublishedDevice {
    CMIODeviceID id = kCMIOObjectUnknown;
    std::vector<CMIOStreamID> streams;  // in publication order
};

class PluginHost {
  public:
    // The plug-in started, or why not in one line (a status in signed decimal).
    [[nodiscard]] static Expected<std::unique_ptr<PluginHost>> start(LoadedPlugin plugin);
    // Stops hearing publications and calls the plug-in's Teardown.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const LoadedPlugin& plugin() const { return plugin_; }
    CMIOHardwarePlugInRef ref() const { return plugin_.interface; }
    const CMIOHardwarePlugInInterface& table() const { return **plugin_.interface; }
    CMIOObjectID objectID() const { return objectID_; }

    // The devices published and not reported dead, in publication order.
    [[nodiscard]] std::vector<PublishedDevice> devices() const;

  private:
    explicit PluginHost(LoadedPlugin plugin) : plugin_(std::move(plugin)) {}
    static void heard(void* refCon, CMIOHardwarePlugInRef plugin, CMIOObjectID owner,
                      uint32_t numberPublished, const CMIOObjectID* published, uint32_t numberDead,
                      const CMIOObjectID* dead);
    void record(CMIOObjectID owner, uint32_t numberPublished, const CMIOObjectID* published,
                uint32_t numberDead, const CMIOObjectID* dead);

    struct Published {
        CMIOObjectID owner;
        CMIOClassID classID;
        uint64_t order;
    };

    LoadedPlugin plugin_;
    CMIOObjectID objectID_ = kCMIOObjectUnknown;
    mutable std::mutex mutex_;  // publications may come on any of the plug-in's threads
    std::map<CMIOObjectID, Published> published_;
    uint64_t nextOrder_ = 0;
};

}  // namespace lumivar
