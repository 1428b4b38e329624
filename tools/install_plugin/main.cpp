// lumivar-install-plugin SOURCE: installs the plug-in bundle at SOURCE as the system's Lumivar
// plug-in. The app runs it with administrator rights (through pkexec), so it takes nothing but
// the source: where it writes is built in, and an authorization to run it cannot be used to
// write or remove anything else. Exits 0 only when the new bundle is complete and in place.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "tools/install_plugin/plugin_bundle_install.h"
#include "tools/install_plugin/plugin_location.h"

namespace {

// The plug-in folder: the system's, or the one the environment names when the caller is not
// relying on pkexec (pkexec sets PKEXEC_UID), that is for tests and runs without elevation.
std::filesystem::path pluginFolder() {
    const char* other = std::getenv(lumivar::kPluginFolderVariable);
    if (std::getenv("PKEXEC_UID") == nullptr && other != nullptr && *other != '\0') {
        return other;
    }
    return lumivar::kPluginFolder;
}

int run(int argc, char** argv) {
    if (argc != 2 || *argv[1] == '\0') {
        std::cerr << "usage: lumivar-install-plugin SOURCE\n"
                     "Installs the plug-in bundle SOURCE as "
                  << lumivar::kInstalledPluginPath << ".\n";
        return 2;
    }
    const std::filesystem::path destination = pluginFolder() / lumivar::kInstalledPluginName;
    if (const std::optional<std::string> failed =
            lumivar::installPluginBundle(argv[1], destination)) {
        std::cerr << "lumivar-install-plugin: " << *failed << '\n';
        return 1;
    }
    std::cerr << "lumivar-install-plugin: installed " << destination.string() << '\n';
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
