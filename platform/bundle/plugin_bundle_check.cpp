#include "platform/bundle/plugin_bundle_check.h"

#include <system_error>

#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {

BundleInfoResult checkPluginBundle(const std::filesystem::path& bundle) {
    BundleInfoResult read = readBundleInfo(bundleInfoPlist(bundle));
    const auto* info = std::get_if<BundleInfo>(&read);
    if (info == nullptr) {
        return read;
    }
    std::error_code error;
    const auto status =
        std::filesystem::symlink_status(bundleExecutable(bundle, info->executable), error);
    if (!std::filesystem::is_regular_file(status)) {
        return "executable Contents/Linux/" + info->executable + " is missing";
    }
    return read;
}

}  // namespace lumivar
