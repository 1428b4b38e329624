// MenuBarHost: what the status menu needs of the application around it: the activation policy
// its first item follows, the status item whose look it keeps, and the target of its items'
// actions. The application delegate is the host.
#pragma once

#include "companion/camera_state.h"

class QAction;

namespace lumivar {

class StatusItem;

// regular: window mode (the main window may be shown, the app has a task-bar entry); accessory:
// menu-bar mode (the tray only).
enum class ActivationPolicy { regular, accessory };

class MenuBarHost {
  public:
    virtual ~MenuBarHost() = default;

    [[nodiscard]] virtual ActivationPolicy activationPolicy() const = 0;
    // The item whose button the menu dims; null when there is none.
    [[nodiscard]] virtual StatusItem* statusItem() = 0;
    // What the camera's state depends on beyond the device controller: whether the plug-in is
    // installed, whether the preview waits in vain for video.
    [[nodiscard]] virtual CameraStateInputs cameraStateInputs() const { return {}; }

    virtual void reopenApplication() = 0;
    virtual void closeApplication() = 0;
    virtual void forceQuit() = 0;
    // Shows the "Connect a Phone" window with the browser phone's pairing code.
    virtual void connectPhone() {}

    // Item actions: each receives the clicked item, whose title is the value chosen and whose
    // check state is the mark the user saw.
    virtual void deviceDidChange(QAction* sender) = 0;
    virtual void lensDidChange(QAction* sender) = 0;
    virtual void resolutionDidChange(QAction* sender) = 0;
    virtual void fpsDidChange(QAction* sender) = 0;
    virtual void flashlightDidChange(QAction* sender) = 0;
    virtual void mirrorDidChange(QAction* sender) = 0;
    virtual void openApplication(QAction* sender) = 0;
};

}  // namespace lumivar
