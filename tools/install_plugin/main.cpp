// lumivar-install-plugin: installs the plug-in bundle its package carries (the one beside this
// program) as the system's Lumivar plug-in. The app runs it with administrator rights through
// pkexec, so it takes nothing from its caller that decides what it does: the source is found
// from its own location, where it writes is built in, and an authorization to run it cannot be
// used to write or remove anything else. An argument, when given, must name that same bundle.
// Exits 0 only when the new bundle is complete and in place.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/bundle/plugin_bundle_install.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "tools/install_plugin/carried_bundle.h"

namespace {

namespace fs = std::filesystem;

// The system's plug-in folder; or, when the caller is not relying on pkexec (pkexec sets
// PKEXEC_UID), the one the environment names, for tests and runs without elevation.
lumivar::PluginInstallTarget installTarget() {
    const char* other = std::getenv(lumivar::kPluginFolderVariable);
    if (std::getenv("PKEXEC_UID") == nullptr && other != nullptr && *other != '\0') {
        return lumivar::PluginInstallTarget::inFolder(other);
    }
    return lumivar::PluginInstallTarget::system();
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

int run(int argc, char** argv) {
    lumivar::useInstallerFileMask();
    if (argc > 2) {
        std::cerr << "usage: lumivar-install-plugin [SOURCE]\n"
                     "Installs the plug-in bundle carried beside this program as "
                  << lumivar::kInstalledPluginPath << ".\n";
        return 2;
    }
    const std::optional<fs::path> carried = lumivar::carriedBundleOfThisHelper();
    if (!carried) {
        std::cerr << "lumivar-install-plugin: no " << lumivar::kCarriedPluginName
                  << " beside this program\n";
        return 1;
    }
    if (argc == 2 && !sameFolder(argv[1], *carried)) {
        std::cerr << "lumivar-install-plugin: installs only the bundle it is packaged with, "
                  << carried->string() << '\n';
        return 2;
    }
    const lumivar::PluginInstallTarget target = installTarget();
    if (const auto installed = lumivar::installPluginBundle(*carried, target); !installed) {
        std::cerr << "lumivar-install-plugin: " << installed.error() << '\n';
        return 1;
    }
    std::cerr << "lumivar-install-plugin: installed " << target.path().string() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "lumivar-install-plugin: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "lumivar-install-plugin: unexpected failure\n";
    }
    return 1;
}
