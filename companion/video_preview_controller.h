// VideoPreviewController: the phone's live video in the main window. It listens to the link's
// device controller and hands every compressed sample, marked for immediate display, to its
// display layer, which decodes and draws it; when the last phone goes away the picture is
// removed. With FAKE_VIDEO=true the view shows the still image "default-media" instead.
//
// The controller's view reports its own life: shown (viewDidAppear), hidden (viewDidDisappear),
// resized (viewDidLayout). Whoever hosts it only puts view() into a layout or splitter. Hiding
// the view stops the listening; showing it again listens again (a minimised or reopened window
// shows live video, not the picture it had when it went).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <unordered_set>

#include "companion/preview/sample_display_layer.h"
#include "shared/link/device_protocol.h"
#include "shared/link/phone_link.h"

namespace lumivar {

class VideoPreviewController : public DeviceProtocol,
                               public std::enable_shared_from_this<VideoPreviewController> {
  public:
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
    void onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& deviceId) override;
    void connectionDidChange(bool connected, const std::string& deviceId) override;

    // The layer that decodes and draws the samples, and the view that hosts it (a child of
    // view()); for the window's own figures and for tests.
    [[nodiscard]] SampleDisplayLayer& videoLayer() { return *videoLayer_; }
    [[nodiscard]] QWidget* videoView() const { return videoView_.data(); }
    // The name of the still image's view among videoView's children.
    static constexpr const char* kStillImageName = "default-media";

  private:
    explicit VideoPreviewController(std::shared_ptr<PhoneLink> link);
    void showStillImage();

    std::unique_ptr<SampleDisplayLayer> videoLayer_;
    std::shared_ptr<PhoneLink> link_;
    QPointer<QWidget> videoView_;
    QPointer<QWidget> view_;
    QPointer<QWidget> stillImage_;
};

}  // namespace lumivar
