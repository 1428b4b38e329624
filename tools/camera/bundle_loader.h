// Finds camera plug-in bundles and loads them as the camera service does: Info.plist names the
// bundle's executable and the factories registered for the DAL plug-in type; the executable is
// opened and its factory called, which gives the plug-in's interface reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bundle/plugin_bundle_location.h"
#include "platform/frameworks/cmio_hardware_plugin.h"

namespace lumivar {

inline constexpr const char* kDefaultPluginDirectory = kPluginFolder;
inline constexpr const char* kPluginPathVariable = kPluginFolderVariable;

// A bundle whose factory has run. The executable stays loaded for the rest of the process: the
// plug-in keeps threads and objects alive that its unloading would pull from under them.
struct LoadedPlugin {
    std::filesystem::path bundlePath;
    std::string identifier;   // CFBundleIdentifier; empty when the bundle has none
    std::string version;      // CFBundleVersion; empty when the bundle has none
    std::string factoryName;  // the function the DAL registration names
    CMIOHardwarePlugInRef interface = nullptr;  // never null, nor the table it points at
};

struct BundleError {
    std::filesystem::path bundlePath;
    std::string message;  // one line, without the path
};

using BundleLoadResult = std::variant<LoadedPlugin, BundleError>;

struct PluginScan {
    std::vector<LoadedPlugin> plugins;
    std::vector<BundleError> errors;
};

// Where plug-ins are looked for: the flag's directory, else $LUMIVAR_PLUGIN_PATH when set and
// not empty, else the system's plug-in directory.
[[nodiscard]] std::filesystem::path pluginDirectory(const std::optional<std::string>& flag);

// Who must own what is loaded, when the flag and the environment leave the plug-in folder the
// system's: root. A folder of the user's own (--plugins DIR, $LUMIVAR_PLUGIN_PATH) is the
// user's to trust: nothing.
[[nodiscard]] std::optional<uint32_t> requiredPluginOwner(const std::optional<std::string>& flag);

// The *.plugin folders directly inside directory, sorted by name; a path that is itself a
// *.plugin folder is the one bundle. Empty when there is no such folder.
[[nodiscard]] std::vector<std::filesystem::path> findBundles(
    const std::filesystem::path& directory);

// How a bundle's executable is opened: as the loader has it (a library of the same path or file
// loaded before comes back as it was), or as a new image of the file as it is now, for loading a
// plug-in again after an update while the one loaded before stays in the process.
enum class ExecutableImage { shared, fresh };

// Checks the bundle (checkPluginBundle), opens its executable and calls the first factory
// registered for the DAL plug-in type that the executable exports. With an owner, a bundle
// whose folders, Info.plist or executable that user does not own, that group or others may
// write, or that are links, is refused before anything of it is opened.
[[nodiscard]] BundleLoadResult loadBundle(const std::filesystem::path& bundle,
                                          std::optional<uint32_t> owner = std::nullopt,
                                          ExecutableImage image = ExecutableImage::shared);

// Every bundle in directory; a directory that cannot be read is one error. With an owner, a
// directory (or a folder above it) that user does not own or others may write is one error and
// nothing is loaded from it, and each bundle is checked as loadBundle does.
[[nodiscard]] PluginScan loadPlugins(const std::filesystem::path& directory,
                                     std::optional<uint32_t> owner = std::nullopt,
                                     ExecutableImage image = ExecutableImage::shared);

}  // namespace lumivar
