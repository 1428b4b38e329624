#include "companion/video_preview_controller.h"

#include <QApplication>
#include <QPalette>
#include <utility>

#include "companion/named_image.h"
#include "companion/preview/preview_view.h"
#include "companion/preview/still_image_view.h"
#include "platform/cf_dictionary.h"
#include "platform/cf_number.h"

namespace lumivar {

std::shared_ptr<VideoPreviewController> VideoPreviewController::create(
    std::shared_ptr<PhoneLink> link) {
    return std::shared_ptr<VideoPreviewController>(new VideoPreviewController(std::move(link)));
}

// The layer, the controller (here the link's), then the view that hosts the layer.
VideoPreviewController::VideoPreviewController(std::shared_ptr<PhoneLink> link)
    : videoLayer_(std::make_unique<SampleDisplayLayer>()),
      link_(std::move(link)),
      videoView_(new QWidget) {}

VideoPreviewController::~VideoPreviewController() {
    // The layer's worker stops before any widget goes.
    videoLayer_.reset();
    if (view_ && view_->parent() == nullptr) {
        delete view_.data();
    }
    if (videoView_ && videoView_->parent() == nullptr) {
        delete videoView_.data();
    }
}

QWidget* VideoPreviewController::view() {
    if (!view_) {
        auto* view = new PreviewView;
        const std::weak_ptr<VideoPreviewController> weak = weak_from_this();
        const auto call = [weak](void (VideoPreviewController::*step)()) {
            return [weak, step] {
                if (const auto self = weak.lock()) {
                    (self.get()->*step)();
                }
            };
        };
        view->setHandlers({call(&VideoPreviewController::viewDidAppear),
                           call(&VideoPreviewController::viewDidDisappear),
                           call(&VideoPreviewController::viewDidLayout)});
        view_ = view;
        viewDidLoad();
    }
    return view_.data();
}

void VideoPreviewController::viewDidLoad() {
    if (!view_ || !videoView_) {
        return;
    }
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    view_->setPalette(palette);
    view_->setAutoFillBackground(true);
    videoView_->setParent(view_.data());
    videoView_->show();
    videoLayer_->setVideoGravity(VideoGravity::resizeAspect);
    if (!isFakeVideo()) {
        videoLayer_->hostIn(videoView_.data());
    }
    link_->controller().addListener(shared_from_this());
}

void VideoPreviewController::viewDidLayout() {
    if (!view_ || !videoView_) {
        return;
    }
    videoView_->setGeometry(view_->rect());
    if (stillImage_) {
        stillImage_->setGeometry(videoView_->rect());
    }
}

void VideoPreviewController::viewDidAppear() {
    if (!view_) {
        return;
    }
    // Listening again after a hide; a second registration is ignored.
    link_->controller().addListener(shared_from_this());
    viewDidLayout();
    if (isFakeVideo()) {
        showStillImage();
    }
}

// One still image at a time: a new appearance replaces the one made before.
void VideoPreviewController::showStillImage() {
    const QIcon image = namedImage(QString::fromLatin1(kStillImageName));
    if (image.isNull() || !videoView_) {
        return;
    }
    delete stillImage_.data();
    auto* still = new StillImageView(image, videoView_.data());
    still->setObjectName(QString::fromLatin1(kStillImageName));
    still->setGeometry(videoView_->rect());
    still->show();
    stillImage_ = still;
}

void VideoPreviewController::viewDidDisappear() {
    link_->controller().removeListener(shared_from_this());
}

bool VideoPreviewController::isFakeVideo() {
    return qEnvironmentVariable("FAKE_VIDEO").toLower() == QStringLiteral("true");
}

void VideoPreviewController::onBufferReceive(CMSampleBufferRef sampleBuffer,
                                             const std::string& /*deviceId*/) {
    if (sampleBuffer == nullptr) {
        return;
    }
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sampleBuffer, true);
    if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
        auto* first = static_cast<CFMutableDictionaryRef>(
            const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
        CFDictionarySetValue(first, kCMSampleAttachmentKey_DisplayImmediately, kCFBooleanTrue);
    }
    videoLayer_->enqueue(sampleBuffer);
}

void VideoPreviewController::connectionDidChange(bool connected, const std::string& /*deviceId*/) {
    if (!connected && !link_->controller().active()) {
        videoLayer_->flushAndRemoveImage();
    }
}

}  // namespace lumivar
