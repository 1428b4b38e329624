// Installs a plug-in bundle in place of the installed one, so that the camera host never finds
// half a bundle: the new copy is made under a hidden name in the same folder and renamed into
// place only once it is complete; the earlier copy stays until then and comes back when the
// rename fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumivar {

// Why source is not a plug-in bundle, in one line: its Contents/Info.plist cannot be read as a
// dictionary, or its CFBundleExecutable is not a plain file name of a file in Contents/Linux.
// Nothing when it is one.
[[nodiscard]] std::optional<std::string> notAPluginBundle(const std::filesystem::path& source);

// Replaces the bundle at destination with a copy of the one at source, making destination's
// folder when missing. Nothing on success (the copy complete and in place); otherwise the reason
// in one line, with destination as it was. Symbolic links inside the bundle are copied as links,
// never followed, and no copied file is writable by anyone but its owner.
[[nodiscard]] std::optional<std::string> installPluginBundle(
    const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace lumivar
