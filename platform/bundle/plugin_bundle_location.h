// Where camera plug-in bundles live and how one is laid out: the system's plug-in folder and the
// variable that names another, the names the app's plug-in is carried and installed under, and
// the paths of a bundle's Info.plist and executable. The camera host, the camera service, the
// installer and the app share these, so that what one writes the others read.
#pragma once

#include <filesystem>
#include <string>

namespace lumivar {

// The system-wide folder of DAL plug-in bundles.
inline constexpr const char* kPluginFolder = "/Library/CoreMediaIO/Plug-Ins/DAL";
// The installed copy of the app's plug-in.
inline constexpr const char* kInstalledPluginPath =
    "/Library/CoreMediaIO/Plug-Ins/DAL/Lumivar.plugin";
inline constexpr const char* kInstalledPluginName = "Lumivar.plugin";
// The bundle the package carries, beside the install helper.
inline constexpr const char* kCarriedPluginName = "LumivarPlugin.plugin";
// Names another plug-in folder, for tests and for users without administrator rights: the
// camera host loads from it, the app and the installer (when not run through pkexec) install
// into it.
inline constexpr const char* kPluginFolderVariable = "LUMIVAR_PLUGIN_PATH";

// bundle/Contents/Info.plist.
[[nodiscard]] inline std::filesystem::path bundleInfoPlist(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Info.plist";
}

// bundle/Contents/Linux/executable.
[[nodiscard]] inline std::filesystem::path bundleExecutable(const std::filesystem::path& bundle,
                                                            const std::string& executable) {
    return bundle / "Contents" / "Linux" / executable;
}

}  // namespace lumivar
