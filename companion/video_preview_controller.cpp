/*
 * Connects the link's device controller, the sample layer and the widgets of the preview. view()
 * builds the widget and hooks its show, hide and resize reports to the viewDid methods, which
 * start and stop the listening and the stall timer. Samples go straight to the layer, while the
 * other events, from the link, the status or the timer, end in updateState(), which works the
 * state out afresh and hands it to the state view. The time of the last picture and the time since
 * which video is wanted link the two paths: from them a silent phone is told.
 */
#include "companion/video_preview_controller.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "companion/companion_log.h"
#include "companion/guarded.h"
#include "companion/named_image.h"
#include "companion/preview/preview_view.h"
#include "companion/preview/still_image_view.h"
#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_number.h"

namespace lumivar {

// The constructor is private, which rules out make_shared. The object has to be held by a
// shared_ptr, as view() takes a weak pointer to it and the listener calls use shared_from_this().
std::shared_ptr<VideoPreviewController> VideoPreviewController::create(
    std::shared_ptr<PhoneLink> link) {
    return std::shared_ptr<VideoPreviewController>(new VideoPreviewController(std::move(link)));
}

// The layer, the controller (here the link's), then the view that hosts the layer.
VideoPreviewController::VideoPreviewController(std::shared_ptr<PhoneLink> link)
    : videoLayer_(std::make_unique<SampleDisplayLayer>()),
      link_(std::move(link)),
      videoView_(new QWidget),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    // A few looks within the allowance, so the view says it at most half a second late.
    stallTimer_.setInterval(stallAfter / 4);
    // The interval is 2000 / 4 = 500 ms; viewDidAppear starts the timer. As the connection's
    // context, the timer takes the connection with it when it is destroyed, so the lambda does not
    // outlive this.
    QObject::connect(&stallTimer_, &QTimer::timeout, &stallTimer_,
                     [this] { guarded(previewLog, "preview state", [this] { updateState(); }); });
}

VideoPreviewController::~VideoPreviewController() {
    // The layer's worker stops before any widget goes.
    videoLayer_.reset();
    // A view with a parent belongs to that parent, and one already deleted reads as null through
    // its QPointer. Deleting view_ deletes its child videoView_ too, so the second test finds a
    // widget only if it was never put into a view.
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
        // A parent may keep the view longer than the controller lives, so the handlers hold a weak
        // pointer and do nothing once it is gone. While a step runs, the lock keeps the controller
        // alive.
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
        // Set before viewDidLoad(), which returns at once while view_ is null.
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
    // Needed because setParent() hides a widget, even one that was visible.
    videoView_->show();
    videoLayer_->setVideoGravity(VideoGravity::resizeAspect);
    if (!isFakeVideo()) {
        videoLayer_->hostIn(videoView_.data());
    }
    // Made after videoView_ became a child, so it lies above the video.
    stateView_ = new PreviewStateView(view_.data());
    link_->controller().addListener(shared_from_this());
    listening_ = true;
    updateState();
}

void VideoPreviewController::viewDidLayout() {
    if (!view_ || !videoView_) {
        return;
    }
    // Comes before the still image, which is a child of videoView_ and takes its size from it.
    videoView_->setGeometry(view_->rect());
    if (stateView_) {
        stateView_->setGeometry(view_->rect());
    }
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
    listening_ = true;
    stallTimer_.start();
    // The layout runs first, so that a still image is made at the current size.
    viewDidLayout();
    if (isFakeVideo()) {
        showStillImage();
    }
    updateState();
}

// One still image at a time: a new appearance replaces the one made before.
void VideoPreviewController::showStillImage() {
    const QIcon image = namedImage(QString::fromLatin1(kStillImageName));
    // Without an image, a still made earlier stays in place.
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
    // Cleared before updateState(), which then finds no video wanted and forgets since when it
    // was. The next appearance thus starts with a full allowance instead of counting the hidden
    // time as silence.
    listening_ = false;
    stallTimer_.stop();
    updateState();
}

void VideoPreviewController::setStatus(std::shared_ptr<AppStatus> status, StateActions actions) {
    status_ = std::move(status);
    if (status_) {
        QObject::connect(status_.get(), &AppStatus::changed, &stallTimer_, [this] {
            guarded(previewLog, "preview state", [this] { updateState(); });
        });
    }
    // The buttons' actions live in the state view, which viewDidLoad() makes, so the view is built
    // here if nobody has asked for it yet.
    if (!stateView_) {
        (void)view();
    }
    if (stateView_) {
        stateView_->setInstallAction(std::move(actions.installPlugin));
        stateView_->setConnectPhoneAction(std::move(actions.connectPhone));
    }
    updateState();
}

// Not a plain query: it also starts, restarts or clears the waiting time, which runs per phone, so
// a change of the active phone begins it anew.
bool VideoPreviewController::isVideoStalled() {
    const MacDeviceController& controller = link_->controller();
    const auto& active = controller.active();
    const bool wanted = listening_ && controller.isTransmittingVideo() && active &&
                        active->settings && active->settings->isCameraEnabled;
    if (!wanted) {
        wantedFrom_.reset();
        return false;
    }
    const auto now = clock_();
    // The phone gets its full allowance from the moment video is wanted of it.
    if (wantedFrom_ != active->id()) {
        wantedFrom_ = active->id();
        wantedSince_ = now;
    }
    // Silence counts from the later of the two times. Video wanted at 10.0 s with a last picture
    // at 3.0 s is stalled from 12.0 s on; a picture at 11.5 s moves that to 13.5 s. Before the
    // first picture lastPicture_ is the clock's zero, so the wanted time decides.
    return now - std::max(wantedSince_, lastPicture_) >= stallAfter;
}

void VideoPreviewController::updateState() {
    const bool stalled = isVideoStalled();
    if (status_) {
        status_->setVideoStalled(stalled);
    }
    // Read after the status has been told of the stall. The next line sets the flag again for a
    // preview without a status.
    CameraStateInputs inputs = status_ ? status_->inputs() : CameraStateInputs{};
    inputs.videoStalled = stalled;
    state_ = cameraState(link_->controller(), inputs);
    // With FAKE_VIDEO the still image is the picture, whatever the phone does.
    const CameraState shown = isFakeVideo() ? CameraState::live : state_;
    // Compares first, so the timer's regular looks leave the view alone while nothing changes.
    if (stateView_ && stateView_->state() != shown) {
        stateView_->setState(shown);
        stateView_->setGeometry(view_ ? view_->rect() : QRect());
    }
}

bool VideoPreviewController::isFakeVideo() {
    // An unset variable reads as empty and so as false; "TRUE" counts, "1" does not.
    return qEnvironmentVariable("FAKE_VIDEO").toLower() == QStringLiteral("true");
}

void VideoPreviewController::onBufferReceive(CMSampleBufferRef sampleBuffer,
                                             const std::string& /*deviceId*/) {
    if (sampleBuffer == nullptr) {
        return;
    }
    // The true asks for the attachments to be created if the sample has none. The mark has to be
    // set before enqueue(), which hands the sample on.
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sampleBuffer, true);
    if (attachments != nullptr && CFArrayGetCount(attachments) > 0) {
        auto* first = static_cast<CFMutableDictionaryRef>(
            const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
        CFDictionarySetValue(first, kCMSampleAttachmentKey_DisplayImmediately, kCFBooleanTrue);
    }
    videoLayer_->enqueue(sampleBuffer);
    lastPicture_ = clock_();
    // A picture ends the reported silence at once, without waiting for the timer; in other states
    // a sample causes no update. lastPicture_ must be set by then, or the phone would still count
    // as silent.
    if (state_ == CameraState::stoppedSending) {
        updateState();
    }
}

void VideoPreviewController::settingsDidChange(std::shared_ptr<Settings>, const std::string&,
                                               bool) {
    guarded(previewLog, "preview state", [this] { updateState(); });
}

void VideoPreviewController::connectionDidChange(bool connected, const std::string& /*deviceId*/) {
    // When one phone leaves while another is active, the picture stays.
    if (!connected && !link_->controller().active()) {
        videoLayer_->flushAndRemoveImage();
    }
    guarded(previewLog, "preview state", [this] { updateState(); });
}

}  // namespace lumivar
