/*
 * Reads and writes the properties of a plug-in's devices and streams through its function table
 * and turns them into descriptions and listing text. All reads go through readBytes(); the typed
 * readers on top of it check the size or the Core Foundation type before they use the bytes, and
 * give nullopt when it does not fit. Both public writers end in writeArray(). describeDevice()
 * collects the reads into plain values, so listingText() needs neither the plug-in nor its
 * references.
 */
#include "tools/camera/object_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cf_string_array.h"
#include "platform/frameworks/format_description.h"

namespace lumivar {
namespace {

// Largest value read; the longest list in use is a handful of frame rates.
constexpr uint32_t kMaxPropertyBytes = 64 * 1024;

// Asks whether the property exists, then for its size, then for its data, and gives nullopt as
// soon as one step fails. A size of 0 counts as a failure too, so an empty list reads like a
// missing property.
std::optional<std::vector<uint8_t>> readBytes(const PluginHost& host, CMIOObjectID object,
                                              CMIOObjectPropertySelector selector) {
    const CMIOHardwarePlugInInterface& table = host.table();
    // The table is filled in by the plug-in and may have null entries, so each function is checked
    // before it is called.
    if (table.ObjectHasProperty == nullptr || table.ObjectGetPropertyDataSize == nullptr ||
        table.ObjectGetPropertyData == nullptr) {
        return std::nullopt;
    }
    const CMIOObjectPropertyAddress address = {selector, kCMIOObjectPropertyScopeGlobal,
                                               kCMIOObjectPropertyElementMain};
    if (!table.ObjectHasProperty(host.ref(), object, &address)) {
        return std::nullopt;
    }
    uint32_t size = 0;
    // The size is the plug-in's word, so the limit is applied before memory is allocated for it.
    if (table.ObjectGetPropertyDataSize(host.ref(), object, &address, 0, nullptr, &size) != noErr ||
        size == 0 || size > kMaxPropertyBytes) {
        return std::nullopt;
    }
    std::vector<uint8_t> data(size);
    uint32_t used = 0;
    if (table.ObjectGetPropertyData(host.ref(), object, &address, 0, nullptr, size, &used,
                                    data.data()) != noErr ||
        used > size) {
        return std::nullopt;
    }
    // The plug-in may write less than it announced: with 32 bytes announced and 24 used, a list of
    // doubles has three values and not a fourth made of zeros.
    data.resize(used);
    return data;
}

// A reference the plug-in handed over (retained once for us), adopted so it is released.
template <class Ref>
CFRef<Ref> readReference(const PluginHost& host, CMIOObjectID object,
                         CMIOObjectPropertySelector selector) {
    const auto bytes = readBytes(host, object, selector);
    // The property's data is the pointer itself. With any other size nothing is adopted, because
    // there is no whole reference to release.
    if (!bytes || bytes->size() != sizeof(Ref)) {
        return {};
    }
    Ref ref = nullptr;
    std::memcpy(&ref, bytes->data(), sizeof ref);
    return CFRef<Ref>::adopt(ref);
}

// Copies the codec and the size out of a borrowed reference and keeps no hold on it. Null is
// accepted, so readers can pass on a failed read unchecked.
std::optional<VideoFormat> formatOf(CFTypeRef ref) {
    if (ref == nullptr || CFGetTypeID(ref) != CMFormatDescriptionGetTypeID()) {
        return std::nullopt;
    }
    const auto format = static_cast<CMFormatDescriptionRef>(ref);
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format);
    return VideoFormat{CMFormatDescriptionGetMediaSubType(format), size.width, size.height};
}

// %g keeps six significant digits and drops trailing zeros: 30.0 becomes 30 and 30000/1001 becomes
// 29.97.
std::string rateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

std::optional<std::string> readText(const PluginHost& host, CMIOObjectID object,
                                    CMIOObjectPropertySelector selector) {
    const auto text = readReference<CFStringRef>(host, object, selector);
    // The selector does not guarantee the type: the bytes could be a reference to some other
    // object, on which the string calls must not be used.
    if (!text || CFGetTypeID(text.get()) != CFStringGetTypeID()) {
        return std::nullopt;
    }
    const char* bytes = CFStringGetCStringPtr(text.get(), kCFStringEncodingUTF8);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::string(bytes, static_cast<size_t>(CFStringGetLength(text.get())));
}

namespace {

// False covers a missing table entry, an unknown or read-only property, an empty array reference
// and a refusal by the plug-in; the caller cannot tell them apart.
bool writeArray(const PluginHost& host, CMIOObjectID object, CMIOObjectPropertySelector selector,
                const CFRef<CFArrayRef>& array) {
    const CMIOHardwarePlugInInterface& table = host.table();
    if (table.ObjectHasProperty == nullptr || table.ObjectIsPropertySettable == nullptr ||
        table.ObjectSetPropertyData == nullptr) {
        return false;
    }
    const CMIOObjectPropertyAddress address = {selector, kCMIOObjectPropertyScopeGlobal,
                                               kCMIOObjectPropertyElementMain};
    // Starts at 0, so a plug-in that reports success without writing an answer counts as
    // read-only.
    Boolean settable = 0;
    if (!table.ObjectHasProperty(host.ref(), object, &address) ||
        table.ObjectIsPropertySettable(host.ref(), object, &address, &settable) != noErr ||
        settable == 0) {
        return false;
    }
    if (!array) {
        return false;
    }
    // The data handed over is the reference, not the array's contents, hence the address of a
    // local pointer and the size of a pointer. The array stays ours to release.
    const CFArrayRef value = array.get();
    return table.ObjectSetPropertyData(host.ref(), object, &address, 0, nullptr, sizeof value,
                                       &value) == noErr;
}

}  // namespace

bool writeTexts(const PluginHost& host, CMIOObjectID object, CMIOObjectPropertySelector selector,
                const std::vector<std::string>& texts) {
    // The temporary array lives until writeArray() has returned, so it outlasts the plug-in's
    // call.
    return writeArray(host, object, selector, stringArrayOf(texts));
}

bool writeNamedPaths(const PluginHost& host, CMIOObjectID object,
                     CMIOObjectPropertySelector selector,
                     const std::vector<std::pair<std::string, std::string>>& items) {
    return writeArray(host, object, selector, namedPathArrayOf(items));
}

std::optional<uint32_t> readUInt32(const PluginHost& host, CMIOObjectID object,
                                   CMIOObjectPropertySelector selector) {
    const auto bytes = readBytes(host, object, selector);
    // Only exactly four bytes are taken; a wider value is refused instead of being cut.
    if (!bytes || bytes->size() != sizeof(uint32_t)) {
        return std::nullopt;
    }
    uint32_t value = 0;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

// Goes through the list reader and insists on one value, so a property that holds two rates gives
// nullopt and not the first of them.
std::optional<double> readDouble(const PluginHost& host, CMIOObjectID object,
                                 CMIOObjectPropertySelector selector) {
    const auto values = readDoubles(host, object, selector);
    if (!values || values->size() != 1) {
        return std::nullopt;
    }
    return values->front();
}

std::optional<std::vector<double>> readDoubles(const PluginHost& host, CMIOObjectID object,
                                               CMIOObjectPropertySelector selector) {
    const auto bytes = readBytes(host, object, selector);
    // A size that is no multiple of 8 is not a list of doubles: 24 bytes give three values, 20
    // give nullopt.
    if (!bytes || bytes->size() % sizeof(double) != 0) {
        return std::nullopt;
    }
    std::vector<double> values(bytes->size() / sizeof(double));
    std::memcpy(values.data(), bytes->data(), bytes->size());
    return values;
}

std::optional<VideoFormat> readFormat(const PluginHost& host, CMIOStreamID stream) {
    const auto format =
        readReference<CMFormatDescriptionRef>(host, stream, kCMIOStreamPropertyFormatDescription);
    // The description is released on return; what formatOf() gives is a copy and stays valid.
    return formatOf(format.get());
}

// nullopt means that there was no array to read; an array without a single format description
// gives an empty list.
std::optional<std::vector<VideoFormat>> readFormats(const PluginHost& host, CMIOStreamID stream) {
    const auto array =
        readReference<CFArrayRef>(host, stream, kCMIOStreamPropertyFormatDescriptions);
    if (!array || CFGetTypeID(array.get()) != CFArrayGetTypeID()) {
        return std::nullopt;
    }
    std::vector<VideoFormat> formats;
    for (CFIndex i = 0; i < CFArrayGetCount(array.get()); ++i) {
        // Entries of another type are left out, so the list can be shorter than the array and its
        // indexes need not match. The entries are borrowed and live as long as the array is held
        // here.
        if (const auto format = formatOf(CFArrayGetValueAtIndex(array.get(), i))) {
            formats.push_back(*format);
        }
    }
    return formats;
}

// Each property is read on its own, so one that fails leaves its field empty and the others
// intact. For the two lists a failed read and an empty list look the same afterwards.
DeviceDescription describeDevice(const PluginHost& host, const PublishedDevice& device) {
    DeviceDescription description;
    description.id = device.id;
    description.name = readText(host, device.id, kCMIOObjectPropertyName);
    description.manufacturer = readText(host, device.id, kCMIOObjectPropertyManufacturer);
    description.uid = readText(host, device.id, kCMIODevicePropertyDeviceUID);
    description.modelUID = readText(host, device.id, kCMIODevicePropertyModelUID);
    // Keeps the order of device.streams: readCamera() in main.cpp starts the first stream of the
    // device and takes the current format from the first description.
    for (CMIOStreamID id : device.streams) {
        StreamDescription stream;
        stream.id = id;
        stream.name = readText(host, id, kCMIOObjectPropertyName);
        stream.format = readFormat(host, id);
        stream.formats = readFormats(host, id).value_or(std::vector<VideoFormat>{});
        stream.frameRate = readDouble(host, id, kCMIOStreamPropertyFrameRate);
        stream.frameRates =
            readDoubles(host, id, kCMIOStreamPropertyFrameRates).value_or(std::vector<double>{});
        description.streams.push_back(std::move(stream));
    }
    return description;
}

// The highest byte comes first: 0x61766331 gives 'avc1'. The code 32 has three zero bytes, so it
// is shown as 0x00000020.
std::string fourCharCodeText(FourCharCode code) {
    char text[16];
    const char chars[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                           static_cast<char>(code >> 8), static_cast<char>(code)};
    // Bytes from 0x80 up fail the test whether char is signed or not: they are either negative or
    // above 0x7F.
    const bool printable = std::all_of(std::begin(chars), std::end(chars),
                                       [](char c) { return c >= 0x20 && c < 0x7F; });
    if (printable) {
        // chars has no terminating null; the precision of 4 keeps snprintf from reading past it.
        std::snprintf(text, sizeof text, "'%.4s'", chars);
    } else {
        std::snprintf(text, sizeof text, "0x%08X", code);
    }
    return text;
}

std::string listingText(const DeviceDescription& device) {
    // The quotes tell an empty text, shown as "", from a missing one, shown as (none).
    auto shown = [](const std::optional<std::string>& value) {
        if (!value) {
            return std::string("(none)");
        }
        std::string quoted;
        quoted.reserve(value->size() + 2);
        quoted.append(1, '"').append(*value).append(1, '"');
        return quoted;
    };
    std::string text = "device " + std::to_string(device.id) + "\n";
    text += "  name:          " + shown(device.name) + "\n";
    text += "  manufacturer:  " + shown(device.manufacturer) + "\n";
    text += "  UID:           " + shown(device.uid) + "\n";
    text += "  model UID:     " + shown(device.modelUID) + "\n";
    for (const StreamDescription& stream : device.streams) {
        text += "  stream " + std::to_string(stream.id) + " " + shown(stream.name) + "\n";
        text += "    formats offered to clients:";
        for (const VideoFormat& format : stream.formats) {
            // Without a current format no entry is marked. One that is missing from the offered
            // list does not show up at all.
            const bool current = stream.format && *stream.format == format;
            text.append(" ")
                .append(fourCharCodeText(format.codec))
                .append(" ")
                .append(std::to_string(format.width))
                .append("x")
                .append(std::to_string(format.height))
                .append(current ? " (current)" : "");
            // Compares addresses and not values, so a format equal to the last one still gets its
            // comma. This needs the loop variable to be a reference.
            if (&format != &stream.formats.back()) {
                text += ",";
            }
        }
        text += stream.formats.empty() ? " (none)\n" : "\n";
        text += "    frame rates:";
        for (double rate : stream.frameRates) {
            text.append(" ").append(rateText(rate));
        }
        text += stream.frameRates.empty() ? " (none)" : "";
        // Read from a property of its own, so it can appear even after (none).
        if (stream.frameRate) {
            text.append(" (current ").append(rateText(*stream.frameRate)).append(")");
        }
        text += "\n";
    }
    return text;
}

// listCameras() in main.cpp prints this once after all devices, and not when no camera was found.
std::string listingNote() {
    return "The formats are what each camera offers its clients; the picture a phone actually\n"
           "sends is shown once video flows, when the camera is read (without --list).\n";
}

}  // namespace lumivar
