#include "plugin/plugin_device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cf_string_array.h"
#include "platform/frameworks/cmio_properties.h"
#include "shared/records/active_app.h"

namespace lumivar {
namespace {

// A getter that reads the device at each query without keeping it alive.
template <class Read>
Property currentProperty(std::weak_ptr<PluginDevice> device, Read read) {
    return Property{[device = std::move(device), read] {
                        const auto owner = device.lock();
                        return read(owner.get());
                    },
                    std::nullopt};
}

// The names of an array of strings, each once and none empty; none for anything else or past the
// bounds.
std::optional<std::vector<std::string>> namesOf(CFArrayRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) {
        return std::nullopt;
    }
    const CFIndex count = CFArrayGetCount(value);
    if (count < 0 || static_cast<size_t>(count) > PluginDevice::maxClientApplications) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (CFIndex index = 0; index < count; ++index) {
        const auto* element = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(value, index));
        if (element == nullptr || CFGetTypeID(element) != CFStringGetTypeID()) {
            return std::nullopt;
        }
        const auto text = static_cast<CFStringRef>(element);
        const char* bytes = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
        const CFIndex length = CFStringGetLength(text);
        if (bytes == nullptr || length < 0 ||
            static_cast<size_t>(length) > PluginDevice::maxApplicationNameBytes) {
            return std::nullopt;
        }
        std::string name(bytes, static_cast<size_t>(length));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> PluginDevice::clientApplications() const {
    std::lock_guard lock(applicationsMutex_);
    return clientApplications_;
}

OSStatus PluginDevice::setClientApplications(CFArrayRef value) {
    auto names = namesOf(value);
    if (!names) {
        return kCMPlatformParamErr;
    }
    std::vector<ActiveApp> apps;
    for (const auto& application : *names) {
        apps.push_back(ActiveApp{application, std::string()});
    }
    {
        std::lock_guard lock(applicationsMutex_);
        clientApplications_ = std::move(*names);
    }
    const auto link = link_.lock();
    if (!link) {
        return noErr;
    }
    const bool handed = link->post([apps = std::move(apps)](MacDeviceController& controller) {
        controller.setServedApps(apps);
    });
    return handed ? OSStatus{noErr} : OSStatus{kCMIOHardwareNotRunningError};
}

PropertyMap PluginDevice::makeProperties() {
    const std::weak_ptr<PluginDevice> self = weak_from_this();

    auto streams = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::uint32(device == nullptr ? 0 : device->streamID());
    });
    auto exclusive = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::uint32(device != nullptr && device->excludeNonDALAccess() ? 1 : 0);
    });
    exclusive.setter = typedSetter<uint32_t>([self](uint32_t value) {
        if (const auto device = self.lock()) {
            device->excludeNonDALAccess_.store(value != 0);
        }
    });
    auto master = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::int32(device == nullptr ? -1 : device->deviceMaster());
    });
    master.setter = typedSetter<int32_t>([self](int32_t value) {
        if (const auto device = self.lock()) {
            device->deviceMaster_.store(value);
        }
    });
    auto applications = currentProperty(self, [](const PluginDevice* device) {
        return PropertyValue::array(stringArrayOf(
            device == nullptr ? std::vector<std::string>() : device->clientApplications()));
    });
    applications.setter = PropertySetter{sizeof(CFArrayRef), [self](const void* data) -> OSStatus {
                                             CFArrayRef value = nullptr;
                                             std::memcpy(&value, data, sizeof value);
                                             const auto device = self.lock();
                                             return device ? device->setClientApplications(value)
                                                           : OSStatus{kCMIOHardwareBadObjectError};
                                         }};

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
        {kLumivarDevicePropertyClientApplications, std::move(applications)},
    };
}

}  // namespace lumivar
