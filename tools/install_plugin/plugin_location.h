// Where the camera service loads plug-ins from, and the name the app's plug-in is installed
// under. The installer and the app share these, so that what one writes the other reads.
#pragma once

namespace lumivar {

// The system-wide folder of DAL plug-in bundles.
inline constexpr const char* kPluginFolder = "/Library/CoreMediaIO/Plug-Ins/DAL";
// The installed copy of the app's plug-in.
inline constexpr const char* kInstalledPluginPath =
    "/Library/CoreMediaIO/Plug-Ins/DAL/Lumivar.plugin";
inline constexpr const char* kInstalledPluginName = "Lumivar.plugin";
// Names another plug-in folder, for tests and for users without administrator rights: the
// camera host loads from it, the app and the installer install into it.
inline constexpr const char* kPluginFolderVariable = "LUMIVAR_PLUGIN_PATH";

}  // namespace lumivar
