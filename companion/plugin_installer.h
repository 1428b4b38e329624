// PluginInstaller: keeps the virtual-camera plug-in installed and at least as new as the copy
// the app carries, and tells the user how an installation went. The installation runs
// lumivar-install-plugin with administrator rights (through pkexec), handing it the carried
// bundle's path as one argument; where it installs is built into it.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "companion/alert.h"

namespace lumivar {

// The texts of the installation's outcome alerts.
[[nodiscard]] Alert pluginInstalledAlert();
[[nodiscard]] Alert pluginInstallFailedAlert();

// The carried bundle "LumivarPlugin.plugin" of an app whose program is in applicationDir: in
// <prefix>/lib/lumivar beside <prefix>/bin, or, in the build tree, in the plug-in's build folder
// beside the app's.
[[nodiscard]] std::optional<std::filesystem::path> findBundledPlugin(
    const std::filesystem::path& applicationDir);
// lumivar-install-plugin, found the same way; empty when there is none.
[[nodiscard]] std::filesystem::path findInstallHelper(const std::filesystem::path& applicationDir);

struct PluginInstallerSettings {
    // Where the plug-in is installed, as "Lumivar.plugin".
    std::filesystem::path pluginFolder;
    // Finds the carried bundle; asked once, on first use.
    std::function<std::optional<std::filesystem::path>()> findBundledPlugin;
    // lumivar-install-plugin; empty when the app has none.
    std::filesystem::path helper;
    // The program, and its first arguments, that runs the helper with administrator rights;
    // empty runs the helper directly.
    QStringList elevation;
    // Run after a successful installation to have the camera service load the new plug-in;
    // nothing when empty.
    QStringList afterInstall;

    // For the app in applicationDir: the system's plug-in folder, through pkexec unless the
    // process has administrator rights. $LUMIVAR_PLUGIN_PATH names another plug-in folder (the
    // helper is then run directly, as that folder is not the system's), and
    // $LUMIVAR_ELEVATION_COMMAND another elevation command (empty: none).
    [[nodiscard]] static PluginInstallerSettings forApplication(
        const std::filesystem::path& applicationDir);
};

class PluginInstaller {
  public:
    // With the settings for this application's own folder.
    explicit PluginInstaller(std::shared_ptr<AlertPresenter> alerts);
    PluginInstaller(std::shared_ptr<AlertPresenter> alerts, PluginInstallerSettings settings);

    // Installs when force is set, when either version is absent, or when the installed version
    // sorts before the carried one; then shows the outcome. Otherwise does nothing.
    void installPluginIfNeeded(bool force);
    // Runs the privileged installation and waits for it, authorization prompt included; true
    // only when the helper reported the new bundle complete and in place.
    [[nodiscard]] bool installPlugin();

    [[nodiscard]] std::filesystem::path installedPluginPath() const;
    // Found on first use and kept for the life of the installer, also when absent.
    [[nodiscard]] const std::optional<std::filesystem::path>& bundledPluginPath();

  private:
    [[nodiscard]] bool needsInstallation();
    void announceInstallation() const;

    std::shared_ptr<AlertPresenter> alerts_;
    PluginInstallerSettings settings_;
    std::optional<std::optional<std::filesystem::path>> bundledPluginPath_;
};

}  // namespace lumivar
