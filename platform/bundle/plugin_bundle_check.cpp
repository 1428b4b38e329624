#include "platform/bundle/plugin_bundle_check.h"

#include <system_error>

#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {

BundleInfoResult checkPluginBundle(const std::filesystem::path& bundle) {
    BundleInfoResult read = readBundleInfo(bundleInfoPlist(bundle));
    if (!read) {
        return read;
    }
    const BundleInfo* info = &*read;
    std::error_code error;
    const auto status =
        std::filesystem::symlink_status(bundleExecutable(bundle, info->executable), error);
    if (!std::filesystem::is_regular_file(status)) {
        return Unexpected("executable Contents/Linux/" + info->executable + " is missing");
    }
    return read;
}

}  // namespace lumivar
