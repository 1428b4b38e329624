// PreviewStateView: what the preview shows in place of the picture while the camera is not live:
// an image, a short title and what to do, as selectable text, and for a missing plug-in the
// button that installs it. Opaque, in the window's background colour.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "companion/camera_state.h"

namespace lumivar {

class PreviewStateView : public QWidget {
  public:
    explicit PreviewStateView(QWidget* parent = nullptr);

    // Shows state's image, title and hint; live hides the view.
    void setState(CameraState state);
    [[nodiscard]] CameraState state() const { return state_; }
    // What the plug-in state's button runs; the button is hidden without one.
    void setInstallAction(std::function<void()> action);

    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    [[nodiscard]] QLabel* hintLabel() const { return hint_; }
    [[nodiscard]] QPushButton* actionButton() const { return action_; }

  private:
    void updateButton();

    CameraState state_ = CameraState::live;
    std::function<void()> install_;
    // Children of the view.
    QLabel* image_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* action_ = nullptr;
};

}  // namespace lumivar
