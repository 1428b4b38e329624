// AbstractMainWindowController: what the application and its delegate know of the main window's
// controller (MainWindowController in the app, a stand-in in tests). Besides what every window
// controller does, it gives and takes the window's layout as the "windowState" dictionary of the
// user defaults and names where its frame is kept.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "companion/window_controller.h"

namespace lumivar {

class AbstractMainWindowController : public WindowController {
  public:
    // Applies a "windowState" dictionary; keys it does not know, or values of the wrong kind,
    // change nothing.
    virtual void restoreState(const QVariantMap& state) = 0;
    // The window's layout as a "windowState" dictionary.
    [[nodiscard]] virtual QVariantMap saveState() const = 0;
    // The name under which the window's frame is kept; empty: the frame is not kept.
    [[nodiscard]] virtual QString windowAutosaveName() const = 0;
    // Gives the window a frame kept from QWidget::saveGeometry; false when the bytes are none.
    virtual bool restoreFrame(const QByteArray& frame) {
        return window() != nullptr && window()->restoreGeometry(frame);
    }
};

}  // namespace lumivar
