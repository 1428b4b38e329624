// SidebarController: the camera controls beside the preview, in two collapsible sections:
// "Camera Settings" (device, lens, resolution, frame rate, flashlight) and "Image Transformations"
// (mirroring, zoom). It listens to the link's device controller and rebuilds every control from
// it on the main thread whenever a phone's settings or connection change; the user's choices
// become changes of the active phone's settings. The zoom slider exists only here; it follows the
// phone's zoom whenever the user is not dragging it, and shows its value.
//
// The sidebar is never narrower than its own texts need, with room for its scroll bar, so that
// neither cuts a placeholder short nor covers a control.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion/collapsable_box.h"
#include "companion/setting_request.h"
#include "companion/user_defaults.h"
#include "companion/zoom_slider.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {

class SidebarController {
  public:
    // Main thread (the link's delivery thread); link and defaults outlive the controller.
    SidebarController(std::shared_ptr<PhoneLink> link, std::shared_ptr<UserDefaults> defaults);
    // Stops listening; a refresh still queued never runs.
    ~SidebarController();
    SidebarController(const SidebarController&) = delete;
    SidebarController& operator=(const SidebarController&) = delete;

    // The sidebar, made on first call (which runs viewDidLoad). A parent that takes it owns it
    // in Qt's sense; a view no parent took goes with the controller.
    [[nodiscard]] QWidget* view();
    void viewDidLoad();
    // The sidebar is never narrower than this, nor than its controls and texts need.
    void setNarrowestWidth(int width);

    // Queues updateControls on the main thread.
    void refresh();
    // Every control from the device controller as it is now.
    void updateControls();
    // Told after each choice that changed a setting of the active phone, with the device.
    void setChangeObserver(std::function<void(const Device&, SettingField)> observer) {
        changeObserver_ = std::move(observer);
    }
    // Registration with the device controller; adding twice keeps one entry.
    void addToListeners();
    void removeFromListeners();

    // The control actions; each reads the control's state after the user changed it.
    void deviceDidChange(QComboBox* sender);
    void lensDidChange(QComboBox* sender);
    void resolutionDidChange(QComboBox* sender);
    void fpsDidChange(QComboBox* sender);
    void flashlightDidChange(QCheckBox* sender);
    void mirrorDidChange(QCheckBox* sender);
    void zoomDidChange(ZoomSlider* sender);

    // Whether a slider value is sent as the phone's zoom: its tenth (rounded, halves away from
    // zero) differs from the current zoom level's.
    [[nodiscard]] static bool isNewZoomTenth(double zoomLevel, double value);
    // The frame-rate entry activeFPS selects: its whole-number text; none for a value that is
    // not finite or outside a 64-bit integer.
    [[nodiscard]] static std::optional<QString> frameRateTitle(double activeFPS);
    // Adds an entry, removing an earlier one of the same title first, so equal titles show once.
    static void addItemWithTitle(QComboBox& popUp, const QString& title);

    [[nodiscard]] QComboBox* deviceDropdown() const { return deviceDropdown_; }
    [[nodiscard]] QComboBox* lensDropdown() const { return lensDropdown_; }
    [[nodiscard]] QComboBox* resolutionDropdown() const { return resolutionDropdown_; }
    [[nodiscard]] QComboBox* fpsDropdown() const { return fpsDropdown_; }
    [[nodiscard]] QCheckBox* mirrorSwitch() const { return mirrorSwitch_; }
    [[nodiscard]] QCheckBox* flashSwitch() const { return flashSwitch_; }
    [[nodiscard]] ZoomSlider* zoomSlider() const { return zoomSlider_; }
    [[nodiscard]] QLabel* zoomValueLabel() const { return zoomValue_; }
    [[nodiscard]] QVBoxLayout* stackView() const { return stackView_; }
    [[nodiscard]] CollapsableBox* section(const QString& name) const;

  private:
    class Listener;

    void createControls();
    [[nodiscard]] QComboBox* makePopUp(void (SidebarController::*action)(QComboBox*));
    [[nodiscard]] QCheckBox* makeSwitch(void (SidebarController::*action)(QCheckBox*));
    void addSection(CollapsableBox* box);
    void updateDevices();
    void updateLenses();
    void updateResolutions();
    void updateFrameRates();
    void updateSwitchesAndSlider();
    void updateZoomValueText();
    // Runs a choice; tells the observer when it changed field of the active phone's settings.
    void runChoice(SettingField field, const std::function<void()>& choice);

    std::shared_ptr<PhoneLink> link_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Listener> listener_;
    // Queued refreshes run with this as their context, so none runs once the controller is gone.
    QObject receiver_;
    QPointer<QWidget> view_;
    // Children of the view.
    QVBoxLayout* stackView_ = nullptr;
    QComboBox* deviceDropdown_ = nullptr;
    QComboBox* lensDropdown_ = nullptr;
    QComboBox* resolutionDropdown_ = nullptr;
    QComboBox* fpsDropdown_ = nullptr;
    QCheckBox* mirrorSwitch_ = nullptr;
    QCheckBox* flashSwitch_ = nullptr;
    ZoomSlider* zoomSlider_ = nullptr;
    QLabel* zoomValue_ = nullptr;
    std::function<void(const Device&, SettingField)> changeObserver_;
    // Inside updateControls: the slider's range moving its value is no choice of the user's.
    bool updating_ = false;
};

}  // namespace lumivar
