/*
 * Records the identity of each bundle in a plug-in folder, so that two snapshots can be compared
 * with == to notice a change. The folder is listed once, each bundle is looked up through its
 * Info.plist, and the result is sorted.
 */
#include "tools/camera/serve/plugin_folder_snapshot.h"

#include <algorithm>
#include <system_error>

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {
namespace {

PluginFolderSnapshot::Bundle bundleNow(const std::filesystem::path& path) {
    PluginFolderSnapshot::Bundle bundle{path.filename().string(), fileIdentity(path),
                                        fileIdentity(bundleInfoPlist(path)), std::nullopt};
    // Only Info.plist tells which executable to look at, so it is read on each snapshot; if that
    // fails, the executable stays nullopt and the bundle is still listed.
    const BundleInfoResult info = readBundleInfo(bundleInfoPlist(path));
    if (info) {
        bundle.executable = fileIdentity(bundleExecutable(path, info->executable));
    }
    return bundle;
}

}  // namespace

PluginFolderSnapshot snapshotPluginFolder(const std::filesystem::path& folder) {
    PluginFolderSnapshot snapshot;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // The error_code overloads keep a failing folder from throwing; an error midway ends the loop
    // with the bundles found so far.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        const std::string name = path.filename().string();
        if (name.starts_with('.') || path.extension() != ".plugin") {
            continue;
        }
        snapshot.bundles.push_back(bundleNow(path));
    }
    // Directory order is unspecified and == compares the vectors in order, so unsorted bundles
    // could make an unchanged folder look changed.
    std::sort(snapshot.bundles.begin(), snapshot.bundles.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return snapshot;
}

}  // namespace lumivar
