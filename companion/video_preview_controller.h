// VideoPreviewController: the phone's live video in the main window. It listens to the link's
// device controller and hands every compressed sample, marked for immediate display, to its
// display layer, which decodes and draws it; when the last phone goes away the picture is
// removed. With FAKE_VIDEO=true the view shows the still image "default-media" instead.
//
// The controller's view reports its own life: shown (viewDidAppear), hidden (viewDidDisappear),
// resized (viewDidLayout). Whoever hosts it only puts view() into a layout or splitter.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <unordered_set>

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

  private:
    explicit VideoPreviewController(std::shared_ptr<PhoneLink> link);

    std::shared_ptr<PhoneLink> link_;
    QPointer<QWidget> view_;
};

}  // namespace lumivar
