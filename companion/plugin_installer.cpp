#include "companion/plugin_installer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "companion/plugin_version.h"
#include "platform/effective_user.h"
#include "platform/system_log.h"
#include "tools/install_plugin/plugin_location.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

// Concatenates by appending: GCC 12 at -O3 warns (-Wrestrict) of literal + std::string.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

void logLine(LogLevel level, const std::string& message) {
    systemLog(level, "com.Quellbrook.Lumivar", "installer", message);
}

// The first of the places a file of the app may be in: installed below <prefix>/lib/lumivar
// beside <prefix>/bin, or in the build tree in its own folder beside the app's.
std::optional<fs::path> findBeside(const fs::path& applicationDir, const fs::path& buildFolder,
                                   const char* name) {
    for (const fs::path& candidate : {applicationDir / ".." / "lib" / "lumivar" / name,
                                      applicationDir / ".." / buildFolder / name}) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            const fs::path found = fs::canonical(candidate, error);
            return error ? candidate.lexically_normal() : found;
        }
    }
    return std::nullopt;
}

QString qtPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The last line the helper wrote, for the log: it says why an installation failed.
std::string lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? std::string() : lines.last().toStdString();
}

}  // namespace

Alert pluginInstalledAlert() {
    return Alert{QStringLiteral("Helper plugin installed successfully"),
                 QString(),
                 AlertStyle::informational,
                 {QStringLiteral("OK")}};
}

Alert pluginInstallFailedAlert() {
    return Alert{QStringLiteral("Helper plugin failed to install"),
                 QStringLiteral("Unable to install plugin. If this persists, please contact "
                                "support."),
                 AlertStyle::critical,
                 {QStringLiteral("OK")}};
}

std::optional<fs::path> findBundledPlugin(const fs::path& applicationDir) {
    return findBeside(applicationDir, "plugin", "LumivarPlugin.plugin");
}

fs::path findInstallHelper(const fs::path& applicationDir) {
    return findBeside(applicationDir, fs::path("tools") / "install_plugin",
                      "lumivar-install-plugin")
        .value_or(fs::path());
}

PluginInstallerSettings PluginInstallerSettings::forApplication(const fs::path& applicationDir) {
    PluginInstallerSettings settings;
    settings.pluginFolder = kPluginFolder;
    settings.findBundledPlugin = [applicationDir] {
        return lumivar::findBundledPlugin(applicationDir);
    };
    settings.helper = findInstallHelper(applicationDir);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString otherFolder = environment.value(QString::fromLatin1(kPluginFolderVariable));
    const bool systemFolder = otherFolder.isEmpty();
    if (!systemFolder) {
        settings.pluginFolder = otherFolder.toStdString();
    }
    if (environment.contains(QStringLiteral("LUMIVAR_ELEVATION_COMMAND"))) {
        settings.elevation =
            QProcess::splitCommand(environment.value(QStringLiteral("LUMIVAR_ELEVATION_COMMAND")));
    } else if (systemFolder && !hasAdministratorRights()) {
        settings.elevation = {QStringLiteral("pkexec")};
    }
    // The camera service loads plug-ins when it starts: a restart (only when it runs) loads the
    // new one without a new login.
    if (systemFolder) {
        settings.afterInstall = {QStringLiteral("systemctl"), QStringLiteral("--user"),
                                 QStringLiteral("try-restart"),
                                 QStringLiteral("lumivar-camera.service")};
    }
    return settings;
}

PluginInstaller::PluginInstaller(std::shared_ptr<AlertPresenter> alerts)
    : PluginInstaller(std::move(alerts),
                      PluginInstallerSettings::forApplication(
                          QCoreApplication::applicationDirPath().toStdString())) {}

PluginInstaller::PluginInstaller(std::shared_ptr<AlertPresenter> alerts,
                                 PluginInstallerSettings settings)
    : alerts_(std::move(alerts)), settings_(std::move(settings)) {}

fs::path PluginInstaller::installedPluginPath() const {
    return settings_.pluginFolder / kInstalledPluginName;
}

const std::optional<fs::path>& PluginInstaller::bundledPluginPath() {
    if (!bundledPluginPath_) {
        bundledPluginPath_ =
            settings_.findBundledPlugin ? settings_.findBundledPlugin() : std::nullopt;
    }
    return *bundledPluginPath_;
}

bool PluginInstaller::needsInstallation() {
    const std::optional<std::string> installed = pluginVersion(installedPluginPath());
    if (!installed) {
        return true;
    }
    const std::optional<std::string> carried = pluginVersion(bundledPluginPath());
    if (!carried) {
        return true;
    }
    return versionSortsBefore(*installed, *carried);
}

void PluginInstaller::installPluginIfNeeded(bool force) {
    if (!force && !needsInstallation()) {
        return;
    }
    const bool ok = installPlugin();
    if (alerts_) {
        alerts_->runModal(ok ? pluginInstalledAlert() : pluginInstallFailedAlert());
    }
}

bool PluginInstaller::installPlugin() {
    const std::optional<fs::path>& bundle = bundledPluginPath();
    if (!bundle) {
        logLine(LogLevel::error, "The plug-in cannot be installed: the app carries none");
        return false;
    }
    if (settings_.helper.empty()) {
        logLine(LogLevel::error,
                "The plug-in cannot be installed: lumivar-install-plugin is missing");
        return false;
    }
    // An argument list, never a command line: the paths reach the helper as they are.
    QStringList arguments = settings_.elevation;
    const QString program = arguments.isEmpty() ? qtPath(settings_.helper) : arguments.takeFirst();
    if (!settings_.elevation.isEmpty()) {
        arguments << qtPath(settings_.helper);
    }
    arguments << qtPath(*bundle);

    QProcess helper;
    helper.setProgram(program);
    helper.setArguments(arguments);
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPluginFolderVariable), qtPath(settings_.pluginFolder));
    helper.setProcessEnvironment(environment);
    helper.start();
    // Waits for the authorization prompt too, however long the user takes.
    const bool finished = helper.waitForFinished(-1);
    const QByteArray output = helper.readAll();
    // pkexec exits 126 when the authorization was refused or cancelled, 127 when it could not
    // ask: any status but 0 is a failure.
    if (!finished || helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        const std::string why = finished && helper.exitStatus() == QProcess::NormalExit
                                    ? joined({"exit status ", std::to_string(helper.exitCode())})
                                    : helper.errorString().toStdString();
        logLine(LogLevel::error, joined({"The plug-in was not installed (", program.toStdString(),
                                         ", ", why, "): ", lastLine(output)}));
        return false;
    }
    logLine(LogLevel::info,
            joined({"The plug-in was installed as ", installedPluginPath().string()}));
    announceInstallation();
    return true;
}

void PluginInstaller::announceInstallation() const {
    if (settings_.afterInstall.isEmpty()) {
        return;
    }
    QStringList arguments = settings_.afterInstall;
    const QString program = arguments.takeFirst();
    if (!QProcess::startDetached(program, arguments)) {
        logLine(LogLevel::error, joined({"The camera service was not told of the new plug-in: ",
                                         program.toStdString(), " did not start"}));
    }
}

}  // namespace lumivar
