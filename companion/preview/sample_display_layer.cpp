/*
 * Carries decoded pictures from a worker thread to a drawing widget on the UI thread. The worker
 * calls receive, which queues the picture in newest_ under newestMutex_ and emits pictureReady
 * unless a signal is already pending. The queued connection then runs showNewest, which empties
 * the queue and passes pictures of the current generation to the surface. surface_ and
 * surfaceWidget_ point at one object that a hosting view may delete, so the QPointer is tested
 * before surface_ is used.
 */
#include "companion/preview/sample_display_layer.h"

#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "companion/companion_log.h"
#include "companion/preview/software_picture_widget.h"
#include "companion/preview/yuv_gl_widget.h"

namespace lumivar {
namespace {

// An explicit argument wins over the environment variable, and an unrecognised value of the
// variable leaves the choice to the OpenGL probe.
PreviewDrawing chooseDrawing(std::optional<PreviewDrawing> forced) {
    const QString asked = qEnvironmentVariable("LUMIVAR_PREVIEW_DRAWING").toLower();
    if (!forced && asked == QStringLiteral("software")) {
        forced = PreviewDrawing::software;
    } else if (!forced && asked == QStringLiteral("opengl")) {
        forced = PreviewDrawing::openGL;
    }
    QString description;
    bool onCpu = false;
    // The probe runs only when nothing was forced, so a forced OpenGL is taken without asking
    // whether it is available.
    bool openGL = forced ? *forced == PreviewDrawing::openGL
                         : YuvGlWidget::openGLAvailable(description, &onCpu);
    if (!forced && openGL && onCpu) {
        // A renderer on the CPU spends several times what libswscale does on each picture.
        openGL = false;
        description += QStringLiteral(" rasterizes on the CPU");
    }
    const PreviewDrawing drawing = openGL ? PreviewDrawing::openGL : PreviewDrawing::software;
    const std::string why = forced ? std::string("as asked") : description.toStdString();
    previewLog.info(std::string("preview draws with ") +
                    (drawing == PreviewDrawing::openGL ? "OpenGL" : "software (libswscale)") +
                    ": " + why);
    return drawing;
}

}  // namespace

SampleDisplayLayer::SampleDisplayLayer(std::optional<PreviewDrawing> drawing)
    : drawing_(chooseDrawing(drawing)) {
    if (drawing_ == PreviewDrawing::openGL) {
        auto* widget = new YuvGlWidget;
        surface_ = widget;
        surfaceWidget_ = widget;
    } else {
        auto* widget = new SoftwarePictureWidget;
        surface_ = widget;
        surfaceWidget_ = widget;
    }
    // Connected before the worker exists: a signal emitted with no receiver would leave signalled_
    // true, and receive would not emit again.
    connect(this, &SampleDisplayLayer::pictureReady, this, &SampleDisplayLayer::showNewest,
            Qt::QueuedConnection);
    worker_ = std::make_unique<DecodeWorker>(
        [this](PreviewPicture picture) { receive(std::move(picture)); });
}

SampleDisplayLayer::~SampleDisplayLayer() {
    // The worker goes first: no picture arrives while the rest is taken down.
    worker_.reset();
    // Without a parent the widget still belongs to the layer. A hosted one is the view's and can
    // outlive the layer, so it must not keep calling the observer.
    if (surfaceWidget_ && surfaceWidget_->parent() == nullptr) {
        delete surfaceWidget_.data();
    } else if (surfaceWidget_) {
        surface_->setPaintObserver({});
    }
}

bool SampleDisplayLayer::openGLAvailable() {
    QString description;
    return YuvGlWidget::openGLAvailable(description);
}

void SampleDisplayLayer::enqueue(CMSampleBufferRef sample) {
    worker_->enqueue(sample, std::chrono::steady_clock::now());
}

void SampleDisplayLayer::flushAndRemoveImage() {
    // signalled_ is left alone here: a signal already posted still runs showNewest, which accepts
    // an empty queue and lowers the flag.
    worker_->flush();
    {
        std::lock_guard lock(newestMutex_);
        newest_.clear();
    }
    if (surfaceWidget_) {
        surface_->removePicture();
    }
}

void SampleDisplayLayer::setVideoGravity(VideoGravity gravity) {
    if (surfaceWidget_) {
        surface_->setGravity(gravity);
    }
}

void SampleDisplayLayer::hostIn(QWidget* view) {
    if (view == nullptr || !surfaceWidget_) {
        return;
    }
    auto* layout = qobject_cast<QVBoxLayout*>(view->layout());
    if (view->layout() == nullptr) {
        layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // Under another kind of layout the widget is parented directly and given the view's current
    // rectangle.
    if (layout == nullptr) {
        surfaceWidget_->setParent(view);
        surfaceWidget_->setGeometry(view->rect());
    } else {
        layout->addWidget(surfaceWidget_.data());
    }
    surfaceWidget_->show();
}

bool SampleDisplayLayer::isHosted() const {
    return surfaceWidget_ && surfaceWidget_->parentWidget() != nullptr;
}

QWidget* SampleDisplayLayer::hostView() const {
    return surfaceWidget_ ? surfaceWidget_->parentWidget() : nullptr;
}

bool SampleDisplayLayer::hasPicture() const {
    return surfaceWidget_ && surface_->hasPicture();
}

SampleDisplayLayer::Counters SampleDisplayLayer::counters() const {
    const DecodeWorker::Counters work = worker_->counters();
    // Filled by position, so the order must match the struct; the two zeros are painted and
    // replacedUnpainted, set below.
    Counters counters{work.enqueued, work.decoded,     work.refused, work.droppedBehind, 0, 0,
                      work.handled,  work.frameThreads};
    {
        std::lock_guard lock(newestMutex_);
        counters.replacedUnpainted = replacedWaiting_;
    }
    if (surfaceWidget_) {
        counters.painted = surface_->picturesPainted();
        counters.replacedUnpainted += surface_->picturesReplacedUnpainted();
    }
    return counters;
}

void SampleDisplayLayer::setPaintObserver(PictureSurface::PaintObserver observer) {
    if (surfaceWidget_) {
        surface_->setPaintObserver(std::move(observer));
    }
}

void SampleDisplayLayer::receive(PreviewPicture picture) {
    bool signal = false;
    {
        std::lock_guard lock(newestMutex_);
        // Two may wait, for the surface to paint one after the other; with a third the oldest
        // goes.
        if (newest_.size() == 2) {
            // With A and B waiting, the arrival of C erases A, counts it and leaves B, C.
            newest_.erase(newest_.begin());
            ++replacedWaiting_;
        }
        newest_.push_back(std::move(picture));
        // Only the change from false to true emits, so several pictures arriving before the UI
        // thread runs cost one event.
        signal = !std::exchange(signalled_, true);
    }
    if (signal) {
        emit pictureReady();
    }
}

void SampleDisplayLayer::showNewest() {
    std::vector<PreviewPicture> pictures;
    {
        std::lock_guard lock(newestMutex_);
        // Taking the pictures and lowering the flag under one lock means a later arrival signals
        // afresh, and the worker is not held up while the surface takes them.
        pictures = std::exchange(newest_, {});
        signalled_ = false;
    }
    for (PreviewPicture& picture : pictures) {
        if (picture.generation == worker_->generation() && surfaceWidget_) {
            surface_->showPicture(std::move(picture));
        }
    }
}

}  // namespace lumivar
