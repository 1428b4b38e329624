/*
 * Brings the plug-in up in one pass: it registers the plug-in object, then creates a device and a
 * stream under it and announces both to the camera system. Each step needs the identifier or
 * object made before it, and the first failure ends the sequence without undoing earlier steps.
 */
#include "plugin/start_up.h"

#include "platform/frameworks/cmio_object.h"
#include "plugin/object_registry.h"
#include "plugin/plugin_device.h"
#include "plugin/plugin_log.h"
#include "plugin/plugin_object.h"
#include "plugin/stream.h"

namespace lumivar {
namespace {

constexpr const char* kFunction = "InitializeWithObjectID(plugin:objectID:)";

OSStatus failed(OSStatus status) {
    pluginLog("error: " + statusText(status), kFunction);
    return status;
}

}  // namespace

OSStatus startUp(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                 const LinkSource& linkSource) {
    pluginLog("", kFunction);
    // Tested before the registry is touched, so a null plug-in leaves no trace there.
    if (plugin == nullptr) {
        return kCMIOHardwareIllegalOperationError;
    }
    auto& registry = objectRegistry();
    registry.insert(objectID, std::make_shared<Plugin>(objectID));

    CMIOObjectID deviceID = 0;
    if (const OSStatus status =
            CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIODeviceClassID, &deviceID);
        status != noErr) {
        return failed(status);
    }
    // Asking for the link connects this process to the phones.
    const auto link = linkSource();
    const auto device = std::make_shared<PluginDevice>(link);
    device->setObjectID(deviceID);
    registry.insert(deviceID, device);

    const auto stream = Stream::create(link);
    // Listening comes before the stream gets an identifier, so a link that refuses work leaves no
    // stream object created.
    if (!stream->listen()) {
        return failed(kCMIOHardwareNotRunningError);
    }
    CMIOObjectID streamID = 0;
    if (const OSStatus status = CMIOObjectCreate(plugin, deviceID, kCMIOStreamClassID, &streamID);
        status != noErr) {
        return failed(status);
    }
    // Identifiers and registry entries are complete before publishing, so a host that queries the
    // objects on the announcement can find them.
    stream->setObjectID(streamID);
    registry.insert(streamID, stream);
    device->setStreamID(streamID);

    if (const OSStatus status =
            CMIOObjectsPublishedAndDied(plugin, kCMIOObjectSystemObject, 1, &deviceID, 0, nullptr);
        status != noErr) {
        return failed(status);
    }
    // The device is announced first because it is the stream's owner.
    if (const OSStatus status =
            CMIOObjectsPublishedAndDied(plugin, deviceID, 1, &streamID, 0, nullptr);
        status != noErr) {
        return failed(status);
    }
    return noErr;
}

}  // namespace lumivar
