/*
 * Starts a loaded plug-in and keeps a register of the objects it publishes. The handler passes
 * each report through heard to record, which updates a map under the mutex; devices() builds its
 * device and stream lists from that map under the same mutex. The handler holds a plain pointer to
 * the host, so it is set after the host is allocated and cleared first in the destructor.
 */
#include "tools/camera/plugin_host.h"

#include <algorithm>

namespace lumivar {

Expected<std::unique_ptr<PluginHost>> PluginHost::start(LoadedPlugin plugin) {
    if (plugin.interface == nullptr || *plugin.interface == nullptr ||
        (*plugin.interface)->InitializeWithObjectID == nullptr) {
        return Unexpected("the plug-in's table has no InitializeWithObjectID");
    }
    std::unique_ptr<PluginHost> host(new PluginHost(std::move(plugin)));
    OSStatus status = CMIOObjectCreate(host->ref(), kCMIOObjectSystemObject, kCMIOPlugInClassID,
                                       &host->objectID_);
    if (status != noErr) {
        return Unexpected("cannot make the plug-in's object: " + std::to_string(status));
    }
    // Set before InitializeWithObjectID, so that objects published during that call are recorded.
    lumivarCMIOSetObjectsPublishedAndDiedHandler(host->ref(), &PluginHost::heard, host.get());
    status = host->table().InitializeWithObjectID(host->ref(), host->objectID_);
    if (status != noErr) {
        return Unexpected("InitializeWithObjectID failed: " + std::to_string(status));
    }
    return host;
}

PluginHost::~PluginHost() {
    // Cleared before Teardown, so deaths reported while the plug-in shuts down no longer reach
    // this host. A failed start also ends here, and Teardown is then called only if the object got
    // an identifier.
    lumivarCMIOSetObjectsPublishedAndDiedHandler(ref(), nullptr, nullptr);
    if (objectID_ != kCMIOObjectUnknown && table().Teardown != nullptr) {
        table().Teardown(ref());
    }
}

void PluginHost::heard(void* refCon, CMIOHardwarePlugInRef, CMIOObjectID owner,
                       uint32_t numberPublished, const CMIOObjectID* published, uint32_t numberDead,
                       const CMIOObjectID* dead) {
    static_cast<PluginHost*>(refCon)->record(owner, numberPublished, published, numberDead, dead);
}

void PluginHost::record(CMIOObjectID owner, uint32_t numberPublished, const CMIOObjectID* published,
                        uint32_t numberDead, const CMIOObjectID* dead) {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < numberPublished; ++i) {
        LumivarCMIOObjectInfo info{};
        if (lumivarCMIOObjectGetInfo(published[i], &info) != noErr) {
            continue;
        }
        // An identifier published again replaces its old entry and moves to the end of the order.
        published_[published[i]] = {owner, info.classID, nextOrder_++};
    }
    // Deaths come after publications, so an identifier in both lists ends up absent; erasing an
    // unknown one does nothing.
    for (uint32_t i = 0; i < numberDead; ++i) {
        published_.erase(dead[i]);
    }
}

std::vector<PublishedDevice> PluginHost::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<uint64_t, PublishedDevice>> devices;
    for (const auto& [id, object] : published_) {
        if (object.classID == kCMIODeviceClassID && object.owner == kCMIOObjectSystemObject) {
            devices.push_back({object.order, PublishedDevice{id, {}}});
        }
    }
    // The map is sorted by identifier, so publication order has to be restored: device 9 published
    // before device 4 comes first.
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<uint64_t, CMIOStreamID>> streams;
    for (const auto& [id, object] : published_) {
        if (object.classID == kCMIOStreamClassID) {
            streams.push_back({object.order, id});
        }
    }
    std::sort(streams.begin(), streams.end());
    std::vector<PublishedDevice> result;
    for (auto& [order, device] : devices) {
        for (const auto& [streamOrder, stream] : streams) {
            // at() finds every stream, because the list was taken from the map under the lock
            // still held.
            if (published_.at(stream).owner == device.id) {
                device.streams.push_back(stream);
            }
        }
        result.push_back(std::move(device));
    }
    return result;
}

}  // namespace lumivar
