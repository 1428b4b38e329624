// Installs a plug-in bundle in place of the installed one, as root may do it for every user:
// the source is walked through descriptors (regular files and folders only, no link anywhere,
// nothing another user could have written), the copy gets fixed permissions (0755 folders and
// executables, 0644 other files, never setuid, setgid or sticky, owned by root when run as
// root), it is made under a hidden name in the plug-in folder and, once complete and checked,
// swapped with the installed bundle in one rename. The camera host never finds half a bundle,
// and a failed installation leaves the installed one as it was.
#pragma once

#include <filesystem>
#include <string>

#include "platform/system/expected.h"

namespace lumivar {

// Where a bundle is installed: the plug-in folder root/folder, holding it as name.
struct PluginInstallTarget {
    // Opened as it is; links in it are followed (it is the administrator's).
    std::filesystem::path root;
    // Relative to root; each folder on the way is made 0755 when missing, no link is followed,
    // and one this process's user owns that group or others may write (as a first installation
    // under a lax umask left it) loses that write permission.
    std::filesystem::path folder;
    std::string name;

    // The system's plug-in folder below "/", as kInstalledPluginName.
    [[nodiscard]] static PluginInstallTarget system();
    // The plug-in folder pluginFolder, whose parent must exist.
    [[nodiscard]] static PluginInstallTarget inFolder(const std::filesystem::path& pluginFolder);

    [[nodiscard]] std::filesystem::path path() const { return root / folder / name; }
};

// Replaces the bundle at target with a copy of the plug-in bundle at source (see
// checkPluginBundle), whose folder and everything in it must be owned by this process's user or
// root and writable by nobody else. Nothing on success; otherwise the reason in one line, with
// the installed bundle as it was and no copy left beside it.
[[nodiscard]] Expected<void> installPluginBundle(const std::filesystem::path& source,
                                                 const PluginInstallTarget& target);

// For the install helper, before it makes anything: files it creates start with no write
// permission for group and others, whatever the umask of the user who ran it.
void useInstallerFileMask();

}  // namespace lumivar
