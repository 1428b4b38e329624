// AppStatus: what the app knows of the camera beyond the device controller: whether the plug-in
// is installed (the delegate checks) and whether the preview waits in vain for the phone's video
// (the preview notices). Shared by the delegate, the tray's menu and the main window; it says
// when either changes. Main thread.
#pragma once

#include <QObject>

#include "companion/camera_state.h"

namespace lumivar {

class AppStatus : public QObject {
    Q_OBJECT

  public:
    [[nodiscard]] bool pluginInstalled() const { return inputs_.pluginInstalled; }
    void setPluginInstalled(bool installed);
    [[nodiscard]] bool videoStalled() const { return inputs_.videoStalled; }
    void setVideoStalled(bool stalled);
    [[nodiscard]] const CameraStateInputs& inputs() const { return inputs_; }

  signals:
    void changed();

  private:
    CameraStateInputs inputs_;
};

}  // namespace lumivar
