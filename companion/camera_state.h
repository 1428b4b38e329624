// CameraState: what the camera is doing as the user needs to know it, in one word the preview
// and the tray's tooltip share: no plug-in, still looking for phones, no phone, the phone's
// camera off, the phone silent although video is wanted, or live. Each has a short title and a
// hint saying what to do, translatable.
#pragma once

#include <QString>

#include "shared/link/devices/mac_device_controller.h"

namespace lumivar {

// In the order they are told: the first that holds is the state.
enum class CameraState { pluginNotInstalled, connecting, noPhone, cameraOff, stoppedSending, live };

struct CameraStateInputs {
    bool pluginInstalled = true;
    // Video is wanted from the active phone and none came for a while (the preview knows).
    bool videoStalled = false;
};

[[nodiscard]] CameraState cameraState(const MacDeviceController& controller,
                                      const CameraStateInputs& inputs);

// "No phone connected"; empty for live.
[[nodiscard]] QString cameraStateTitle(CameraState state);
// What to do about it, a sentence or two; empty for live.
[[nodiscard]] QString cameraStateHint(CameraState state);
// The image shown with the state ("state-no-phone"); empty for live.
[[nodiscard]] QString cameraStateImage(CameraState state);

}  // namespace lumivar
