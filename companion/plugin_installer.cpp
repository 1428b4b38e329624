#include "companion/plugin_installer.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <string>
#include <system_error>
#include <utility>

#include "companion/companion_log.h"
#include "companion/plugin_version.h"
#include "platform/bundle/bundle_trust.h"
#include "platform/bundle/plugin_bundle_check.h"
#include "platform/bundle/plugin_bundle_location.h"
#include "platform/system/effective_user.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;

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
    } else {
        settings.requiredOwner = kRootUser;
    }
    if (environment.contains(QStringLiteral("LUMIVAR_ELEVATION_COMMAND"))) {
        settings.elevation =
            QProcess::splitCommand(environment.value(QStringLiteral("LUMIVAR_ELEVATION_COMMAND")));
    } else if (systemFolder && !hasAdministratorRights()) {
        settings.elevation = {QStringLiteral("pkexec")};
    }
    return settings;
}

PluginInstaller::PluginInstaller(std::shared_ptr<AlertPresenter> alerts)
    : PluginInstaller(std::move(alerts),
                      PluginInstallerSettings::forApplication(
                          QCoreApplication::applicationDirPath().toStdString())) {}

PluginInstaller::PluginInstaller(std::shared_ptr<AlertPresenter> alerts,
                                 PluginInstallerSettings settings)
    : alerts_(std::move(alerts)),
      settings_(std::move(settings)),
      context_(std::make_unique<QObject>()) {}

PluginInstaller::~PluginInstaller() {
    // Whatever the helper's events still have queued goes with the context.
    context_.reset();
    abandonHelper();
}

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
    // An installed bundle the camera service would refuse is replaced, whatever it says its
    // version is.
    const BundleInfoResult checked = checkPluginBundle(installedPluginPath());
    if (!checked) {
        return true;
    }
    const BundleInfo* info = &*checked;
    if (settings_.requiredOwner &&
        (untrustedPluginFolder(settings_.pluginFolder, *settings_.requiredOwner) ||
         untrustedPluginBundle(installedPluginPath(), info->executable,
                               *settings_.requiredOwner))) {
        return true;
    }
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

void PluginInstaller::installPluginIfNeeded(bool force, std::function<void(bool ok)> finished) {
    if (isInstalling()) {
        installerLog.info("The plug-in is being installed already");
        return;
    }
    if (!force && !needsInstallation()) {
        return;
    }
    installPlugin([alerts = alerts_, finished = std::move(finished)](bool ok) {
        if (finished) {
            finished(ok);
        }
        if (alerts) {
            alerts->runModal(ok ? pluginInstalledAlert() : pluginInstallFailedAlert());
        }
    });
}

void PluginInstaller::installPlugin(std::function<void(bool ok)> done) {
    if (isInstalling()) {
        installerLog.error("The plug-in cannot be installed: an installation is running");
        done(false);
        return;
    }
    if (!bundledPluginPath()) {
        installerLog.error("The plug-in cannot be installed: the app carries none");
        done(false);
        return;
    }
    if (settings_.helper.empty()) {
        installerLog.error("The plug-in cannot be installed: lumivar-install-plugin is missing");
        done(false);
        return;
    }
    // An argument list, never a command line; the helper takes the bundle carried beside it, so
    // it is given nothing else.
    QStringList arguments = settings_.elevation;
    const QString program = arguments.isEmpty() ? qtPath(settings_.helper) : arguments.takeFirst();
    if (!settings_.elevation.isEmpty()) {
        arguments << qtPath(settings_.helper);
    }
    helper_ = std::make_unique<QProcess>();
    helper_->setProgram(program);
    helper_->setArguments(arguments);
    helper_->setProcessChannelMode(QProcess::MergedChannels);
    helper_->setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kPluginFolderVariable), qtPath(settings_.pluginFolder));
    helper_->setProcessEnvironment(environment);
    done_ = std::move(done);

    // Queued: the outcome is handled from the event loop, never inside QProcess's own calls,
    // so the process object can go right there.
    QProcess* process = helper_.get();
    QObject::connect(
        process, &QProcess::finished, context_.get(),
        [this, process](int, QProcess::ExitStatus) {
            if (helper_.get() == process) {
                helperFinished();
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        process, &QProcess::errorOccurred, context_.get(),
        [this, process](QProcess::ProcessError error) {
            if (helper_.get() == process && error == QProcess::FailedToStart) {
                helperFailed(helperProgram().toStdString() +
                             " did not start: " + process->errorString().toStdString());
            }
        },
        Qt::QueuedConnection);
    deadline_ = std::make_unique<QTimer>();
    deadline_->setSingleShot(true);
    QObject::connect(deadline_.get(), &QTimer::timeout, context_.get(), [this] {
        helperFailed(helperProgram().toStdString() + " did not end within " +
                     std::to_string(settings_.timeout.count() / 1000) + " s");
    });
    deadline_->start(settings_.timeout);
    helper_->start();
}

QString PluginInstaller::helperProgram() const {
    return helper_ ? helper_->program() : QString();
}

void PluginInstaller::helperFinished() {
    const QByteArray output = helper_->readAll();
    // pkexec exits 126 when the authorization was refused or cancelled, 127 when it could not
    // ask: any status but 0 is a failure.
    if (helper_->exitStatus() != QProcess::NormalExit || helper_->exitCode() != 0) {
        const std::string why = helper_->exitStatus() == QProcess::NormalExit
                                    ? "exit status " + std::to_string(helper_->exitCode())
                                    : helper_->errorString().toStdString();
        installerLog.error("The plug-in was not installed (" + helperProgram().toStdString() +
                           ", " + why + "): " + lastLine(output));
        finish(false);
        return;
    }
    installerLog.info("The plug-in was installed as " + installedPluginPath().string());
    finish(true);
}

void PluginInstaller::helperFailed(const std::string& why) {
    installerLog.error("The plug-in was not installed: " + why);
    abandonHelper();
    finish(false);
}

void PluginInstaller::abandonHelper() {
    if (!helper_) {
        return;
    }
    QProcess* process = helper_.release();
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Never waited for: the helper may run as root, out of this process's reach, for as long as
    // it likes. The object goes when the process has ended; one that outlives the app stays
    // with it.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void PluginInstaller::finish(bool ok) {
    // Possibly inside the timer's own signal: it goes once that has returned.
    if (deadline_) {
        deadline_->stop();
        deadline_.release()->deleteLater();
    }
    abandonHelper();
    if (auto done = std::exchange(done_, nullptr)) {
        done(ok);
    }
}

}  // namespace lumivar
