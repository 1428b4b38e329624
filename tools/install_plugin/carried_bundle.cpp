/*
 * Checks two fixed places relative to a folder and returns the first that holds an entry; the
 * folder of the running executable, read from /proc, is the usual starting point.
 */
#include "tools/install_plugin/carried_bundle.h"

#include <system_error>

#include "platform/bundle/plugin_bundle_location.h"

namespace lumivar {

namespace fs = std::filesystem;

std::optional<fs::path> carriedBundleBeside(const fs::path& helperFolder) {
    // From build/tools/install_plugin, going up two folders gives build, hence build/plugin.
    for (const fs::path& candidate :
         {helperFolder / kCarriedPluginName,
          helperFolder.parent_path().parent_path() / "plugin" / kCarriedPluginName}) {
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link counts as found.
        if (fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> carriedBundleOfThisHelper() {
    std::error_code error;
    // The kernel's name for the running executable, links resolved: not the caller's argv[0].
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return std::nullopt;
    }
    return carriedBundleBeside(self.parent_path());
}

}  // namespace lumivar
