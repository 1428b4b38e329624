// VideoPreviewController: the phone's live video in the main window. It listens to the link's
// device controller and hands every compressed sample, marked for immediate display, to its
// display layer, which decodes and draws it; when the last phone goes away the picture is
// removed. With FAKE_VIDEO=true the view shows the still image "default-media" instead.
//
// The controller's view reports its own life: shown (viewDidAppear), hidden (viewDidDisappear),
// resized (viewDidLayout). Whoever hosts it only puts view() into a layout or splitter. Hiding
// the view stops the listening; showing it again listens again (a minimised or reopened window
// shows live video, not the picture it had when it went).
//
// While the camera is not live the view says so in the picture's place (PreviewStateView): no
// phone, still connecting, the phone's camera off, the plug-in missing, or the phone silent: video
// is wanted from the active phone with its camera on and none came for stallAfter. The preview is
// what notices the silence, and it tells the app's status.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "companion/app_status.h"
#include "companion/camera_state.h"
#include "companion/preview/preview_state_view.h"
#include "companion/preview/sample_display_layer.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {

class VideoPreviewController : public DeviceProtocol,
                               public std::enable_shared_from_this<VideoPreviewController> {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long the phone may be silent, while video is wanted, before the view says so.
    static constexpr std::chrono::milliseconds stallAfter{2000};

    // Main thread (the link's delivery thread); the link outlives the controller.
    [[nodiscard]] static std::shared_ptr<VideoPreviewController> create(
        std::shared_ptr<PhoneLink> link);
    ~VideoPreviewController() override;
    VideoPreviewController(const VideoPreviewController&) = delete;
    VideoPreviewController& operator=(const VideoPreviewController&) = delete;

    // The controller's view, made on first call (which runs viewDidLoad). A parent widget that
    // takes it owns it in Qt's sense; a view no parent took goes with the controller.
    [[nodiscard]] QWidget* view();

    void viewDidLoad();
    void viewDidLayout();
    void viewDidAppear();
    void viewDidDisappear();

    // FAKE_VIDEO in the environment, lowercased, equals "true".
    [[nodiscard]] static bool isFakeVideo();

    // DeviceProtocol
    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool changed) override;
    void onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& deviceId) override;
    void connectionDidChange(bool connected, const std::string& deviceId) override;

    // What the state view's buttons run; an empty one leaves its button out.
    struct StateActions {
        std::function<void()> installPlugin;
        std::function<void()> connectPhone;
    };
    // The app's status, read for the plug-in and told of a silent phone; and what the missing
    // plug-in's and the missing phone's buttons run. The status may be null (a preview of its own
    // status).
    void setStatus(std::shared_ptr<AppStatus> status, StateActions actions);
    // Where the time comes from (steady_clock::now unless set); for tests.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Works the state out again now: what the view shows.
    void updateState();
    [[nodiscard]] CameraState state() const { return state_; }
    [[nodiscard]] PreviewStateView* stateView() const { return stateView_.data(); }

    // The layer that decodes and draws the samples, and the view that hosts it (a child of
    // view()); for the window's own figures and for tests.
    [[nodiscard]] SampleDisplayLayer& videoLayer() { return *videoLayer_; }
    [[nodiscard]] QWidget* videoView() const { return videoView_.data(); }
    // The name of the still image's view among videoView's children.
    static constexpr const char* kStillImageName = "default-media";

  private:
    explicit VideoPreviewController(std::shared_ptr<PhoneLink> link);
    void showStillImage();
    [[nodiscard]] bool isVideoStalled();

    std::unique_ptr<SampleDisplayLayer> videoLayer_;
    std::shared_ptr<PhoneLink> link_;
    QPointer<QWidget> videoView_;
    QPointer<QWidget> view_;
    QPointer<QWidget> stillImage_;
    QPointer<PreviewStateView> stateView_;

    std::shared_ptr<AppStatus> status_;
    Clock clock_;
    CameraState state_ = CameraState::live;
    bool listening_ = false;
    // Since when video has been wanted from which phone; none while it is not.
    std::optional<std::string> wantedFrom_;
    std::chrono::steady_clock::time_point wantedSince_;
    std::chrono::steady_clock::time_point lastPicture_;
    // Looks for a silent phone while the view is shown; queued calls' context.
    QTimer stallTimer_;
};

}  // namespace lumivar
