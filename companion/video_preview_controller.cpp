#include "companion/video_preview_controller.h"

#include <utility>

namespace lumivar {

std::shared_ptr<VideoPreviewController> VideoPreviewController::create(
    std::shared_ptr<PhoneLink> link) {
    return std::shared_ptr<VideoPreviewController>(new VideoPreviewController(std::move(link)));
}

VideoPreviewController::VideoPreviewController(std::shared_ptr<PhoneLink> link)
    : link_(std::move(link)) {}

VideoPreviewController::~VideoPreviewController() {
    if (view_ && view_->parent() == nullptr) {
        delete view_.data();
    }
}

QWidget* VideoPreviewController::view() {
    if (!view_) {
        view_ = new QWidget;
        viewDidLoad();
    }
    return view_.data();
}

// The display layer is not built yet: the view stays empty.
void VideoPreviewController::viewDidLoad() {}
void VideoPreviewController::viewDidLayout() {}
void VideoPreviewController::viewDidAppear() {}
void VideoPreviewController::viewDidDisappear() {}

bool VideoPreviewController::isFakeVideo() {
    return qEnvironmentVariable("FAKE_VIDEO").toLower() == QStringLiteral("true");
}

void VideoPreviewController::onBufferReceive(CMSampleBufferRef /*sampleBuffer*/,
                                             const std::string& /*deviceId*/) {}
void VideoPreviewController::connectionDidChange(bool /*connected*/,
                                                 const std::string& /*deviceId*/) {}

}  // namespace lumivar
