#include "companion/plugin_installer.h"

#include <utility>

namespace lumivar {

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

PluginInstaller::PluginInstaller(std::shared_ptr<AlertPresenter> alerts)
    : alerts_(std::move(alerts)) {}

void PluginInstaller::installPluginIfNeeded(bool force) {
    // Without the installation's means there is nothing to compare with at launch: a failure
    // alert at every start would only nag.
    if (!force) {
        return;
    }
    const bool ok = installPlugin();
    if (alerts_) {
        alerts_->runModal(ok ? pluginInstalledAlert() : pluginInstallFailedAlert());
    }
}

bool PluginInstaller::installPlugin() {
    return false;
}

}  // namespace lumivar
