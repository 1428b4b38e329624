// PluginFolderSnapshot: what a plug-in folder holds, as far as loading it goes: each bundle's
// name with the identity (device, inode, size, modification time) of its folder, its Info.plist
// and the executable that Info.plist names. A bundle installed over another (copied under a
// hidden name, then swapped into place) and one copied over the files of another with their
// times kept (cp -a) both give a different snapshot; bundles on their way in (hidden names) are
// not part of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle/file_identity.h"

namespace lumivar {

struct PluginFolderSnapshot {
    struct Bundle {
        std::string name;
        std::optional<FileIdentity> folder;
        std::optional<FileIdentity> infoPlist;
        std::optional<FileIdentity> executable;  // none also when Info.plist cannot be read
        bool operator==(const Bundle&) const = default;
    };
    std::vector<Bundle> bundles;  // by name
    bool operator==(const PluginFolderSnapshot&) const = default;
};

// The folder as it is now; a folder that is missing or unreadable holds no bundles.
[[nodiscard]] PluginFolderSnapshot snapshotPluginFolder(const std::filesystem::path& folder);

}  // namespace lumivar
