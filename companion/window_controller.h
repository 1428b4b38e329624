// WindowController: what the application knows of a window of its own: the widget, showing it
// and closing it. The controller owns its window.
#pragma once

class QWidget;

namespace lumivar {

class WindowController {
  public:
    virtual ~WindowController() = default;

    // The controller's window; null when it has none.
    [[nodiscard]] virtual QWidget* window() const = 0;
    // Shows the window and brings it forward.
    virtual void showWindow() = 0;
    // Ends the controller's use of its window (after the window's own close handling ran).
    virtual void close() = 0;
};

}  // namespace lumivar
