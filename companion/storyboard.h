// Storyboard: a named factory of the app's windows. "Main" makes the main window controller, the
// first thing shown when the app enters window mode.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "companion/main_window_controller.h"
#include "companion/window_controller.h"

namespace lumivar {

class Storyboard {
  public:
    using Factory = std::function<std::shared_ptr<WindowController>()>;

    // A storyboard whose initial controller factory makes; an empty factory makes none.
    Storyboard(QString name, Factory initialController);

    // The app's storyboard of that name, its windows on the app's link, defaults and commands;
    // one the app does not have makes no controller.
    [[nodiscard]] static Storyboard named(const QString& name,
                                          const MainWindowController::Services& services);

    [[nodiscard]] const QString& name() const { return name_; }
    // A new initial controller each call; null when the storyboard has none.
    [[nodiscard]] std::shared_ptr<WindowController> instantiateInitialController() const;

  private:
    QString name_;
    Factory initialController_;
};

// The initial controller of "Main": the main window controller.
[[nodiscard]] std::shared_ptr<WindowController> makeMainWindowController(
    const MainWindowController::Services& services);

}  // namespace lumivar
