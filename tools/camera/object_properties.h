// Reading the properties of a plug-in's published objects the way a client application does:
// ask whether the object has the property, ask its size, read it, and release what the plug-in
// handed over (strings, descriptions, arrays); writing the few a host sets. Then the descriptions
// the listing prints.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/cmio_properties.h"
#include "tools/camera/plugin_host.h"

namespace lumivar {

// nullopt when the object lacks the property, a slot fails, or the value has another size or
// type than asked for.
[[nodiscard]] std::optional<std::string> readText(const PluginHost& host, CMIOObjectID object,
                                                  CMIOObjectPropertySelector selector);
[[nodiscard]] std::optional<uint32_t> readUInt32(const PluginHost& host, CMIOObjectID object,
                                                 CMIOObjectPropertySelector selector);
[[nodiscard]] std::optional<double> readDouble(const PluginHost& host, CMIOObjectID object,
                                               CMIOObjectPropertySelector selector);
[[nodiscard]] std::optional<std::vector<double>> readDoubles(const PluginHost& host,
                                                             CMIOObjectID object,
                                                             CMIOObjectPropertySelector selector);

// Writes texts as an array of strings, which the plug-in copies. False, nothing written, when
// the object lacks the property or cannot set it, or the slot refused the value.
[[nodiscard]] bool writeTexts(const PluginHost& host, CMIOObjectID object,
                              CMIOObjectPropertySelector selector,
                              const std::vector<std::string>& texts);
// The same for (name, path) pairs: a name alone where its path is empty, else a dictionary of
// "name" and "iconPath" (platform/frameworks/cf_string_array.h).
[[nodiscard]] bool writeNamedPaths(const PluginHost& host, CMIOObjectID object,
                                   CMIOObjectPropertySelector selector,
                                   const std::vector<std::pair<std::string, std::string>>& items);

struct VideoFormat {
    FourCharCode codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const VideoFormat&) const = default;
};
// 'pft ' and 'pfta' of a stream.
[[nodiscard]] std::optional<VideoFormat> readFormat(const PluginHost& host, CMIOStreamID stream);
[[nodiscard]] std::optional<std::vector<VideoFormat>> readFormats(const PluginHost& host,
                                                                  CMIOStreamID stream);

struct StreamDescription {
    CMIOStreamID id = 0;
    std::optional<std::string> name;
    std::optional<VideoFormat> format;
    std::vector<VideoFormat> formats;
    std::optional<double> frameRate;
    std::vector<double> frameRates;
};

struct DeviceDescription {
    CMIODeviceID id = 0;
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> uid;
    std::optional<std::string> modelUID;
    std::vector<StreamDescription> streams;
};

[[nodiscard]] DeviceDescription describeDevice(const PluginHost& host,
                                               const PublishedDevice& device);

// "'420v'" for printable codes, else the number in hex.
[[nodiscard]] std::string fourCharCodeText(FourCharCode code);

// The listing's lines for one device, each ending in a newline.
[[nodiscard]] std::string listingText(const DeviceDescription& device);

// The lines after the listing: what its formats are and where the picture size the phone sends
// is shown. (A device's name is the camera's; no property names the phone.)
[[nodiscard]] std::string listingNote();

}  // namespace lumivar
