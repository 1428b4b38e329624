// PluginInstaller: keeps the virtual-camera plug-in installed and at least as new as the copy
// the app carries, and tells the user how an installation went. The privileged installation
// itself is not available on this desktop yet: an installation always fails, and says so.
#pragma once

#include <memory>

#include "companion/alert.h"

namespace lumivar {

// The texts of the installation's outcome alerts.
[[nodiscard]] Alert pluginInstalledAlert();
[[nodiscard]] Alert pluginInstallFailedAlert();

class PluginInstaller {
  public:
    explicit PluginInstaller(std::shared_ptr<AlertPresenter> alerts);

    // With force, installs and shows the outcome; without, installs only when the installed copy
    // is missing or older, and no installation is made without the means to make one.
    void installPluginIfNeeded(bool force);
    // Runs the privileged installation; true on success.
    [[nodiscard]] bool installPlugin();

  private:
    std::shared_ptr<AlertPresenter> alerts_;
};

}  // namespace lumivar
