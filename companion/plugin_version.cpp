#include "companion/plugin_version.h"

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {

std::optional<std::string> pluginVersion(const std::optional<std::filesystem::path>& bundle) {
    if (!bundle) {
        return std::nullopt;
    }
    return readBundleString(bundleInfoPlist(*bundle), "CFBundleVersion");
}

bool versionSortsBefore(const std::string& earlier, const std::string& later) {
    // std::string compares its chars as unsigned char, and UTF-8's byte order is its code
    // points' order.
    return earlier < later;
}

}  // namespace lumivar
