// PluginInstaller: keeps the virtual-camera plug-in installed and at least as new as the copy
// the app carries, and tells the user how an installation went. The installation runs
// lumivar-install-plugin with administrator rights (through pkexec), which installs the bundle
// carried beside it; the app hands it nothing. The helper runs while the event loop goes on (the
// app answers a second launch, a quit and SIGTERM during the authorization prompt), and a helper
// that does not end within the settings' time limit is stopped and counts as a failure.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion/alert.h"

class QObject;
class QProcess;
class QTimer;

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
    // Finds the carried bundle, whose version decides whether to install; asked once, on first
    // use.
    std::function<std::optional<std::filesystem::path>()> findBundledPlugin;
    // lumivar-install-plugin; empty when the app has none.
    std::filesystem::path helper;
    // The program, and its first arguments, that runs the helper with administrator rights;
    // empty runs the helper directly.
    QStringList elevation;
    // For the system's folder, root: what the camera service would skip there as writable by
    // others (as an install under a lax umask left it) is installed again, which also closes
    // the folders. None for a folder of the user's own.
    std::optional<uint32_t> requiredOwner;
    // How long the helper may take, the authorization prompt included, before it is stopped.
    std::chrono::milliseconds timeout = std::chrono::minutes(5);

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
    // A helper still running is stopped; its outcome is not shown.
    ~PluginInstaller();
    PluginInstaller(const PluginInstaller&) = delete;
    PluginInstaller& operator=(const PluginInstaller&) = delete;

    // Installs when force is set, when either version is absent, when the installed bundle is
    // not a plug-in bundle or one the camera service would not trust, or when the installed version
    // sorts before the carried one, and shows the outcome once the helper has ended; otherwise does
    // nothing. Returns at once. While an installation runs, another is not started. finished,
    // when given, is called once the helper has ended, before the outcome is shown, so that what
    // depends on the installed plug-in is seen again at once.
    void installPluginIfNeeded(bool force, std::function<void(bool ok)> finished = {});
    // Starts the privileged installation and returns at once; done is called once, on this
    // thread, true only when the helper reported the new bundle complete and in place. Without
    // a carried bundle or a helper, or while another installation runs, done(false) is called
    // before this returns.
    void installPlugin(std::function<void(bool ok)> done);
    [[nodiscard]] bool isInstalling() const { return helper_ != nullptr; }

    [[nodiscard]] std::filesystem::path installedPluginPath() const;
    // Found on first use and kept for the life of the installer, also when absent.
    [[nodiscard]] const std::optional<std::filesystem::path>& bundledPluginPath();

  private:
    [[nodiscard]] bool needsInstallation();
    [[nodiscard]] QString helperProgram() const;
    void helperFinished();
    void helperFailed(const std::string& why);
    // Lets go of the helper: stopped when it still runs, never waited for.
    void abandonHelper();
    void finish(bool ok);

    std::shared_ptr<AlertPresenter> alerts_;
    PluginInstallerSettings settings_;
    std::optional<std::optional<std::filesystem::path>> bundledPluginPath_;
    // Receives the helper's signals; queued ones go with it.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QProcess> helper_;
    std::unique_ptr<QTimer> deadline_;
    std::function<void(bool)> done_;
};

}  // namespace lumivar
