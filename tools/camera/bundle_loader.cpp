/*
 * Finds plug-in bundles and turns each into a loaded interface or a one-line reason. loadPlugins
 * checks the folder, then hands every path from findBundles to loadBundle, which works in a fixed
 * order: bundle check, ownership, opening, factory call. A bundle that fails becomes an entry in
 * the scan's errors and the others still load. Ownership is checked only when the caller passes an
 * owner, which requiredPluginOwner supplies for the default folder.
 */
#include "tools/camera/bundle_loader.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "platform/bundle/bundle_trust.h"
#include "platform/bundle/plugin_bundle_check.h"
#include "platform/system/loadable_library.h"

namespace lumivar {
namespace {

// The type the host asks the factory for, as the 16 bytes of the DAL plug-in type identifier.
constexpr CFUUIDBytes kDALPlugInType = {0x30, 0x01, 0x0C, 0x1C, 0x93, 0xBF, 0x11, 0xD8,
                                        0x8B, 0x5B, 0x00, 0x0A, 0x95, 0xAF, 0x9C, 0x6A};

// The extension must match exactly, case included. The error-code overload makes a path that
// cannot be examined count as no bundle instead of throwing.
bool isBundleFolder(const std::filesystem::path& path) {
    std::error_code error;
    return path.extension() == ".plugin" && std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path pluginDirectory(const std::optional<std::string>& flag) {
    if (flag) {
        return *flag;
    }
    const char* fromEnvironment = std::getenv(kPluginPathVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return kDefaultPluginDirectory;
}

// Tests the same conditions as pluginDirectory, and the two must change together: otherwise the
// owner would no longer belong to the folder that is chosen. An environment variable set to
// nothing counts as unset in both.
std::optional<uint32_t> requiredPluginOwner(const std::optional<std::string>& flag) {
    const char* fromEnvironment = std::getenv(kPluginPathVariable);
    if (flag || (fromEnvironment != nullptr && *fromEnvironment != '\0')) {
        return std::nullopt;
    }
    return kRootUser;
}

std::vector<std::filesystem::path> findBundles(const std::filesystem::path& directory) {
    if (isBundleFolder(directory)) {
        return {directory};
    }
    std::vector<std::filesystem::path> bundles;
    std::error_code error;
    // The error-code forms keep an unreadable folder from throwing; the loop ends at the first
    // error and keeps the bundles found so far.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (isBundleFolder(it->path())) {
            bundles.push_back(it->path());
        }
    }
    // Directory iteration has no defined order, so sorting makes the order of loading and of the
    // reported errors repeatable.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

BundleLoadResult loadBundle(const std::filesystem::path& bundle, std::optional<uint32_t> owner,
                            ExecutableImage image) {
    const auto read = checkPluginBundle(bundle);
    if (!read) {
        return BundleError{bundle, read.error()};
    }
    const BundleInfo& info = *read;
    // Checked before the executable is opened: its constructors run at the opening.
    if (owner) {
        if (auto reason = untrustedPluginBundle(bundle, info.executable, *owner)) {
            return BundleError{bundle, *reason};
        }
    }

    const std::filesystem::path executable = bundleExecutable(bundle, info.executable);
    auto opened = image == ExecutableImage::fresh ? LoadableLibrary::openCopy(executable)
                                                  : LoadableLibrary::open(executable);
    if (!opened) {
        return BundleError{bundle,
                           "cannot load Contents/Linux/" + info.executable + ": " + opened.error()};
    }
    LoadableLibrary& library = *opened;

    // The first exported name decides. A name that is not exported is passed over, so the error
    // after the loop is reached only when none of them is.
    for (const std::string& name : info.dalFactoryNames) {
        auto* factory = library.function<std::remove_pointer_t<CFPlugInFactoryFunction>>(name);
        if (factory == nullptr) {
            continue;
        }
        // Whatever the factory did stays: the executable is not unloaded from here on.
        library.keepLoaded();
        // The reference is the address of the constant's 16 bytes, which have static storage and
        // so outlive the call.
        auto ref = static_cast<CMIOHardwarePlugInRef>(
            factory(kCFAllocatorDefault, reinterpret_cast<CFUUIDRef>(&kDALPlugInType)));
        // Both levels are checked because callers go through the reference to the table without
        // checks of their own. A factory that gives nothing ends the attempt; later names are not
        // tried.
        if (ref == nullptr || *ref == nullptr) {
            return BundleError{bundle, "factory " + name + " returned no interface"};
        }
        return LoadedPlugin{bundle, info.identifier, info.version, name, ref};
    }
    // No factory ran, so nothing of the plug-in is in use: the library closes on return.
    std::string names;
    for (const std::string& name : info.dalFactoryNames) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return BundleError{bundle, "executable exports no DAL factory (" + names + ")"};
}

PluginScan loadPlugins(const std::filesystem::path& directory, std::optional<uint32_t> owner,
                       ExecutableImage image) {
    PluginScan scan;
    std::error_code error;
    // Without this check a missing folder would look like an empty one: findBundles gives an empty
    // list for both.
    if (!std::filesystem::is_directory(directory, error)) {
        scan.errors.push_back({directory, "no such plug-in directory"});
        return scan;
    }
    if (owner) {
        if (auto reason = untrustedPluginFolder(directory, *owner)) {
            scan.errors.push_back({directory, *reason});
            return scan;
        }
    }
    for (const std::filesystem::path& bundle : findBundles(directory)) {
        auto result = loadBundle(bundle, owner, image);
        if (auto* plugin = std::get_if<LoadedPlugin>(&result)) {
            scan.plugins.push_back(std::move(*plugin));
        } else {
            scan.errors.push_back(std::get<BundleError>(std::move(result)));
        }
    }
    return scan;
}

}  // namespace lumivar
