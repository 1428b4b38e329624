// PreviewStateView: what the preview shows in place of the picture while the camera is not live:
// an image, a short title and what to do, as selectable text, and a button for the state's remedy:
// for a missing plug-in the one that installs it, with no phone the one that opens "Connect a
// Phone". Opaque, in the window's background colour.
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
    // What the no-phone state's button runs; the button is hidden without one.
    void setConnectPhoneAction(std::function<void()> action);

    [[nodiscard]] QLabel* titleLabel() const { return title_; }
    [[nodiscard]] QLabel* hintLabel() const { return hint_; }
    [[nodiscard]] QPushButton* actionButton() const { return action_; }

  private:
    void updateButton();
    // What the button runs in the state shown; empty when it has none.
    [[nodiscard]] std::function<void()> buttonAction() const;

    CameraState state_ = CameraState::live;
    std::function<void()> install_;
    std::function<void()> connectPhone_;
    // Children of the view.
    QLabel* image_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* action_ = nullptr;
};

}  // namespace lumivar
