#include "plugin/plugin_device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_dictionary.h"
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
                        // The lock keeps the device alive until read returns. It gives null once
                        // the device is gone, so each read function must accept null.
                        const auto owner = device.lock();
                        return read(owner.get());
                    },
                    std::nullopt};
}

// The UTF-8 bytes of a string within bound; none for anything else.
std::optional<std::string> boundedText(CFTypeRef value, size_t bound) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return std::nullopt;
    }
    const auto text = static_cast<CFStringRef>(value);
    const char* bytes = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    const CFIndex length = CFStringGetLength(text);
    if (bytes == nullptr || length < 0 || static_cast<size_t>(length) > bound) {
        return std::nullopt;
    }
    return std::string(bytes, static_cast<size_t>(length));
}

// One element: a name, or a dictionary with a "name" and maybe an "iconPath". None for anything
// else or past the bounds.
std::optional<ActiveApp> appOf(CFTypeRef element) {
    if (element != nullptr && CFGetTypeID(element) == CFDictionaryGetTypeID()) {
        const auto dictionary = static_cast<CFDictionaryRef>(element);
        const auto nameKey = stringOf("name");
        const auto iconKey = stringOf("iconPath");
        auto name = boundedText(CFDictionaryGetValue(dictionary, nameKey.get()),
                                PluginDevice::maxApplicationNameBytes);
        const void* icon = CFDictionaryGetValue(dictionary, iconKey.get());
        auto iconPath = icon == nullptr ? std::optional<std::string>(std::string())
                                        : boundedText(icon, PluginDevice::maxIconPathBytes);
        if (!name || !iconPath) {
            return std::nullopt;
        }
        return ActiveApp{std::move(*name), std::move(*iconPath)};
    }
    auto name = boundedText(element, PluginDevice::maxApplicationNameBytes);
    if (!name) {
        return std::nullopt;
    }
    return ActiveApp{std::move(*name), std::string()};
}

// The applications of an array, each once and none without a name; none for anything else or
// past the bounds.
std::optional<std::vector<ActiveApp>> appsOf(CFArrayRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFArrayGetTypeID()) {
        return std::nullopt;
    }
    const CFIndex count = CFArrayGetCount(value);
    if (count < 0 || static_cast<size_t>(count) > PluginDevice::maxClientApplications) {
        return std::nullopt;
    }
    std::vector<ActiveApp> apps;
    for (CFIndex index = 0; index < count; ++index) {
        auto app = appOf(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(value, index)));
        if (!app) {
            return std::nullopt;
        }
        if (!app->name.empty() && std::find(apps.begin(), apps.end(), *app) == apps.end()) {
            apps.push_back(std::move(*app));
        }
    }
    return apps;
}

// The list as it was written: a name for an application without an icon, a dictionary for one
// with.
CFRef<CFArrayRef> appArrayOf(const std::vector<ActiveApp>& apps) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const ActiveApp& app : apps) {
        items.emplace_back(app.name, app.iconPath);
    }
    return namedPathArrayOf(items);
}

}  // namespace

std::vector<ActiveApp> PluginDevice::clientApplications() const {
    std::lock_guard lock(applicationsMutex_);
    return clientApplications_;
}

OSStatus PluginDevice::setClientApplications(CFArrayRef value) {
    auto apps = appsOf(value);
    if (!apps) {
        return kCMPlatformParamErr;
    }
    {
        std::lock_guard lock(applicationsMutex_);
        clientApplications_ = *apps;
    }
    const auto link = link_.lock();
    if (!link) {
        return noErr;
    }
    const bool handed = link->post([apps = std::move(*apps)](MacDeviceController& controller) {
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
        return PropertyValue::array(appArrayOf(device == nullptr ? std::vector<ActiveApp>()
                                                                 : device->clientApplications()));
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
