/*
 * Makes the name and the visible labels of a camera node from its device description. The UID is
 * escaped byte by byte and, if the result is too long, cut and completed with a hash of the UID as
 * it was before escaping. The name depends on nothing but the UID, or the object number when there
 * is none, and no state is kept between calls.
 */
#include "tools/camera/serve/node_naming.h"

#include <cstdio>

namespace lumivar {
namespace {

constexpr size_t kLongestEscapedUID = 96;
constexpr size_t kKeptOfLongUID = 80;

bool isPlain(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-';
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xc3 would be negative and print as eight hex
        // digits instead of two.
        const auto byte = static_cast<unsigned char>(c);
        if (isPlain(byte)) {
            out.push_back(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "_%02x", byte);
        out += hex;
    }
    return out;
}

// FNV-1a: stable across runs and builds, unlike std::hash.
std::string hashText(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

}  // namespace

std::string nodeNameFor(const std::optional<std::string>& uid, uint32_t deviceID) {
    if (!uid || uid->empty()) {
        return "lumivar.device-" + std::to_string(deviceID);
    }
    std::string name = escaped(*uid);
    // The limit applies to the escaped text, where one byte can take three characters. A longer
    // text ends up as 80 + 1 + 16 = 97 characters, 105 with the prefix. The cut may split an
    // escape, and the hash is what tells apart UIDs that share the kept part.
    if (name.size() > kLongestEscapedUID) {
        name.resize(kKeptOfLongUID);
        name += "-" + hashText(*uid);
    }
    return "lumivar." + name;
}

NodeProperties nodePropertiesFor(const DeviceDescription& device) {
    NodeProperties properties;
    properties.name = nodeNameFor(device.uid, device.id);
    const std::string shown =
        device.name && !device.name->empty() ? *device.name : std::string("Lumivar camera");
    properties.description = shown;
    properties.nick = shown;
    properties.prioritySession = kPrioritySession;
    return properties;
}

}  // namespace lumivar
