/*
 * Reduces the link's state and two flags from the caller to one CameraState, and maps that state
 * to a title, a hint and an image name. cameraState tests its conditions in a fixed order and
 * returns at the first that holds, so a later test can rely on the earlier ones having passed. The
 * three mappings depend on the state alone and give an empty string for live, when there is
 * nothing to tell.
 */
#include "companion/camera_state.h"

#include <QCoreApplication>

namespace lumivar {

namespace {

// Free functions have no tr() of their own, so this one looks texts up under the context
// "CameraState". Translations filed under another context are not found, and the English text is
// shown instead.
QString tr(const char* text) {
    return QCoreApplication::translate("CameraState", text);
}

}  // namespace

CameraState cameraState(const MacDeviceController& controller, const CameraStateInputs& inputs) {
    // A missing plug-in outranks the link: even with a phone connected and its camera on, the
    // state is pluginNotInstalled.
    if (!inputs.pluginInstalled) {
        return CameraState::pluginNotInstalled;
    }
    // Tested before the device list, because an empty list during the handshake would otherwise be
    // told as noPhone.
    if (!controller.handshakeComplete()) {
        return CameraState::connecting;
    }
    const auto& active = controller.active();
    // An active phone whose settings are not there yet also counts as noPhone. The order matters:
    // active is tested before its settings are reached, and both before isCameraEnabled is read.
    if (controller.devices().empty() || !active || !active->settings) {
        return CameraState::noPhone;
    }
    if (!active->settings->isCameraEnabled) {
        return CameraState::cameraOff;
    }
    // A stall counts only with the camera on: videoStalled together with a disabled camera has
    // already given cameraOff above.
    return inputs.videoStalled ? CameraState::stoppedSending : CameraState::live;
}

QString cameraStateTitle(CameraState state) {
    switch (state) {
        case CameraState::pluginNotInstalled:
            return tr("The camera plug-in is not installed");
        case CameraState::connecting:
            return tr("Looking for phones…");
        case CameraState::noPhone:
            return tr("No phone connected");
        case CameraState::cameraOff:
            return tr("The phone's camera is off");
        case CameraState::stoppedSending:
            return tr("The phone stopped sending video");
        case CameraState::live:
            return {};
    }
    return {};
}

QString cameraStateHint(CameraState state) {
    switch (state) {
        case CameraState::pluginNotInstalled:
            return tr(
                "Other applications cannot use the phone as a camera until the plug-in is "
                "installed. Installing it asks for an administrator's password.");
        case CameraState::connecting:
            return tr("Lumivar is reaching the phones on the cable and on the network.");
        case CameraState::noPhone:
            return tr(
                "Connect your phone with its cable and open the Lumivar app on it.\n"
                "A phone on the network is found at the addresses (host:port) listed in "
                "the LUMIVAR_PEERS environment variable, separated by commas, or else in "
                "the file ~/.config/lumivar/peers, one a line.");
        case CameraState::cameraOff:
            return tr(
                "Turn it on with the camera button in the toolbar, or in the Lumivar app "
                "on the phone.");
        case CameraState::stoppedSending:
            return tr(
                "No picture has come from the phone for a few seconds. Check that the "
                "Lumivar app is open on the phone and that the phone is not locked.");
        case CameraState::live:
            return {};
    }
    return {};
}

QString cameraStateImage(CameraState state) {
    switch (state) {
        case CameraState::pluginNotInstalled:
            return QStringLiteral("state-plugin");
        case CameraState::connecting:
            return QStringLiteral("state-connecting");
        case CameraState::noPhone:
            return QStringLiteral("state-no-phone");
        case CameraState::cameraOff:
            return QStringLiteral("state-camera-off");
        case CameraState::stoppedSending:
            return QStringLiteral("state-stopped");
        case CameraState::live:
            return {};
    }
    return {};
}

}  // namespace lumivar
