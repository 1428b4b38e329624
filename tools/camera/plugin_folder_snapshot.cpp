/*
 * Lists a folder's .plugin entries with their modification times, sorted by name so that two
 * snapshots can be compared directly.
 */
#include "tools/camera/plugin_folder_snapshot.h"

#include <algorithm>
#include <system_error>

namespace lumivar {

PluginFolderSnapshot snapshotPluginFolder(const std::filesystem::path& folder) {
    PluginFolderSnapshot snapshot;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be opened skips the loop; an error midway ends it with the bundles
    // found so far.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        const std::string name = path.filename().string();
        if (name.starts_with('.') || path.extension() != ".plugin") {
            continue;
        }
        // A time that cannot be read becomes the library's minimum value, and the bundle stays
        // listed.
        std::error_code ignored;
        PluginFolderSnapshot::Bundle bundle{name, {}, {}};
        bundle.folderChanged = std::filesystem::last_write_time(path, ignored);
        bundle.infoChanged =
            std::filesystem::last_write_time(path / "Contents" / "Info.plist", ignored);
        snapshot.bundles.push_back(bundle);
    }
    // Directory order is unspecified, and comparing vectors depends on order.
    std::sort(snapshot.bundles.begin(), snapshot.bundles.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return snapshot;
}

}  // namespace lumivar
