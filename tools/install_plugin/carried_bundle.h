// The plug-in bundle the install helper installs: the one its package carries, found from where
// the helper itself is, never from anything its caller says.
#pragma once

#include <filesystem>
#include <optional>

namespace lumivar {

// The bundle carried beside a helper in helperFolder: <helperFolder>/LumivarPlugin.plugin as
// the package installs them (lib/lumivar), else, in the build tree, the plug-in's build folder
// beside the helper's (tools/install_plugin and plugin). Nothing when neither exists.
[[nodiscard]] std::optional<std::filesystem::path> carriedBundleBeside(
    const std::filesystem::path& helperFolder);

// carriedBundleBeside() for this running program's own folder.
[[nodiscard]] std::optional<std::filesystem::path> carriedBundleOfThisHelper();

}  // namespace lumivar
