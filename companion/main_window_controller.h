// MainWindowController: the controller of the app's main window, the window of the preview and
// the camera controls. Besides what every window controller does, it keeps the window's layout in
// the "windowState" dictionary of the user defaults and names where its frame is kept.
#pragma once

#include <QString>
#include <QVariantMap>

#include "companion/window_controller.h"

namespace lumivar {

class MainWindowController : public WindowController {
  public:
    // Applies a "windowState" dictionary; keys it does not know, or values of the wrong kind,
    // change nothing.
    virtual void restoreState(const QVariantMap& state) = 0;
    // The window's layout as a "windowState" dictionary.
    [[nodiscard]] virtual QVariantMap saveState() const = 0;
    // The name under which the window's frame is kept; empty: the frame is not kept.
    [[nodiscard]] virtual QString windowAutosaveName() const = 0;
};

}  // namespace lumivar
