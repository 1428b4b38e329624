// PluginFolderSnapshot: what a plug-in folder holds, as far as loading it goes: each bundle's
// name with the times its folder and its Info.plist last changed. A bundle installed over
// another (copied under a hidden name, then renamed into place) gives a different snapshot;
// bundles on their way in (hidden names) are not part of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumivar {

struct PluginFolderSnapshot {
    struct Bundle {
        std::string name;
        std::filesystem::file_time_type folderChanged;
        std::filesystem::file_time_type infoChanged;
        bool operator==(const Bundle&) const = default;
    };
    std::vector<Bundle> bundles;  // by name
    bool operator==(const PluginFolderSnapshot&) const = default;
};

// The folder as it is now; a folder that is missing or unreadable holds no bundles.
[[nodiscard]] PluginFolderSnapshot snapshotPluginFolder(const std::filesystem::path& folder);

}  // namespace lumivar
