// Whether what is loaded from the system's plug-in folder can only have been written by its
// owner (root): the folder and its parents, and each bundle's folders, Info.plist and
// executable. A plug-in runs inside every camera client of every user, so a bundle that another
// user could have written, or swapped for a link, is not loaded from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivar {

inline constexpr uint32_t kRootUser = 0;

// Why folder (the real folder, links resolved, and each folder above it) is not trusted, in one
// line: not a folder, owned by another user than owner or root, or writable by group or others
// (above the folder itself, a sticky folder such as /tmp is allowed). Nothing when it is trusted.
[[nodiscard]] std::optional<std::string> untrustedPluginFolder(const std::filesystem::path& folder,
                                                               uint32_t owner = kRootUser);

// Why the bundle's folder, Contents, Contents/Linux, Contents/Info.plist or
// Contents/Linux/<executable> is not trusted, in one line without the bundle's path: a link,
// owned by another user than owner or root, or writable by group or others. Nothing when all are.
[[nodiscard]] std::optional<std::string> untrustedPluginBundle(const std::filesystem::path& bundle,
                                                               const std::string& executable,
                                                               uint32_t owner = kRootUser);

}  // namespace lumivar
