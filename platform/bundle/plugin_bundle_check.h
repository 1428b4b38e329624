// Whether a folder is a camera plug-in bundle: the one check that the camera host, the camera
// service, the installer and the app apply before they load, install or trust one.
#pragma once

#include <filesystem>

#include "platform/bundle/bundle_info.h"

namespace lumivar {

// What bundle's Info.plist says, when it is a plug-in bundle: Contents/Info.plist reads as a
// dictionary naming a CFBundleExecutable that is a plain file name and registering a factory for
// the DAL plug-in type, and Contents/Linux/<executable> is a regular file (not a link). Otherwise
// the reason in one line, without the path.
[[nodiscard]] BundleInfoResult checkPluginBundle(const std::filesystem::path& bundle);

}  // namespace lumivar
