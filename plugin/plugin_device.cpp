/*
 * Builds the device's property table, a mix of values fixed when the table is made and values
 * looked up at each query. The looked-up ones go through a weak reference to the device's atomics.
 * Client writes land in those same atomics, so the next query returns what was written.
 */
#include "plugin/plugin_device.h"

#include "platform/cmio_properties.h"

namespace lumivar {
namespace {

// A getter that reads the device at each query without keeping it alive.
template <class Read>
Property currentProperty(std::weak_ptr<PluginDevice> device, Read read) {
    return Property{[device = std::move(device), read] {
                        // The lock keeps the device alive until read returns. It gives null once
                        // the device is gone, so each read function must accept null.
                        const auto owner = device.lock();
                        return read(owner.get());
                    },
                    std::nullopt};
}

}  // namespace

PropertyMap PluginDevice::makeProperties() {
    // Needs a device already owned by a shared_ptr; otherwise this is empty, the getters give
    // their fallbacks and the setters do nothing. A shared_ptr captured instead would keep the
    // device alive as long as the table.
    const std::weak_ptr<PluginDevice> self = weak_from_this();

    auto streams = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::uint32(device == nullptr ? 0 : device->streamID());
    });
    auto exclusive = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::uint32(device != nullptr && device->excludeNonDALAccess() ? 1 : 0);
    });
    // Nonzero values collapse to true: a client that writes 5 reads back 1.
    exclusive.setter = typedSetter<uint32_t>([self](uint32_t value) {
        if (const auto device = self.lock()) {
            device->excludeNonDALAccess_.store(value != 0);
        }
    });
    // The fallback -1 equals the member's initial value, so a vanished device reads like one whose
    // master was never set.
    auto master = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::int32(device == nullptr ? -1 : device->deviceMaster());
    });
    master.setter = typedSetter<int32_t>([self](int32_t value) {
        if (const auto device = self.lock()) {
            device->deviceMaster_.store(value);
        }
    });

    return {
        {kCMIOObjectPropertyName, fixedProperty(PropertyValue::text(name))},
        {kCMIOObjectPropertyManufacturer, fixedProperty(PropertyValue::text(manufacturer))},
        {kCMIODevicePropertyDeviceUID, fixedProperty(PropertyValue::text(deviceUID))},
        {kCMIODevicePropertyModelUID, fixedProperty(PropertyValue::text(modelUID))},
        {kCMIODevicePropertyTransportType,
         fixedProperty(PropertyValue::uint32(kIOAudioDeviceTransportTypeVirtual))},
        {kCMIODevicePropertyDeviceIsAlive, fixedProperty(PropertyValue::uint32(1))},
        // Running whether or not a client has started the stream.
        {kCMIODevicePropertyDeviceIsRunning, fixedProperty(PropertyValue::uint32(1))},
        {kCMIODevicePropertyDeviceIsRunningSomewhere, fixedProperty(PropertyValue::uint32(1))},
        {kCMIODevicePropertyDeviceCanBeDefaultDevice, fixedProperty(PropertyValue::uint32(1))},
        {kCMIODevicePropertyCanProcessAVCCommand, fixedProperty(PropertyValue::uint32(0))},
        {kCMIODevicePropertyCanProcessRS422Command, fixedProperty(PropertyValue::uint32(0))},
        // No process holds the device, and none can take it.
        {kCMIODevicePropertyHogMode, fixedProperty(PropertyValue::int32(-1))},
        {kCMIODevicePropertyStreams, std::move(streams)},
        {kCMIODevicePropertyExcludeNonDALAccess, std::move(exclusive)},
        {kCMIODevicePropertyDeviceMaster, std::move(master)},
    };
}

}  // namespace lumivar
