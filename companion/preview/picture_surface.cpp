#include "companion/preview/picture_surface.h"

#include <QMetaObject>
#include <exception>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumivar {

void PictureSurface::showPicture(PreviewPicture picture) {
    bool changed = false;
    if (waiting_ && currentPainted_) {
        // Its own paint has not come yet: it goes before this one.
        current_ = std::exchange(waiting_, std::nullopt);
        currentPainted_ = false;
        changed = true;
    }
    if (current_ && !currentPainted_) {
        if (waiting_) {
            ++replaced_;  // the oldest unpainted goes, the one that waited is next
            current_ = std::exchange(waiting_, std::move(picture));
            changed = true;
        } else if (keptUp_) {
            waiting_ = std::move(picture);  // painted after the current one
            keptUp_ = false;
        } else {
            // Still catching up with the last pair: the drawing is behind, the newest goes on.
            ++replaced_;
            current_ = std::move(picture);
            changed = true;
        }
    } else {
        current_ = std::move(picture);
        currentPainted_ = false;
        keptUp_ = true;
        changed = true;
    }
    if (changed) {
        pictureChanged();
        widget().update();
    }
}

void PictureSurface::showWaiting() {
    if (!waiting_ || (current_ && !currentPainted_)) {
        return;
    }
    current_ = std::exchange(waiting_, std::nullopt);
    currentPainted_ = false;
    pictureChanged();
    widget().update();
}

void PictureSurface::removePicture() {
    current_.reset();
    waiting_.reset();
    currentPainted_ = false;
    keptUp_ = true;
    pictureChanged();
    widget().update();
}

void PictureSurface::setGravity(VideoGravity gravity) {
    gravity_ = gravity;
    widget().update();
}

QRect PictureSurface::targetRect(QSize widgetSize) const {
    if (!current_ || !current_->frame) {
        return {};
    }
    const AVFrame& frame = *current_->frame;
    const AVRational aspect = frame.sample_aspect_ratio;
    const double pixelAspect =
        aspect.num > 0 && aspect.den > 0 ? static_cast<double>(aspect.num) / aspect.den : 1.0;
    return pictureRect(QSize(frame.width, frame.height), pixelAspect, QRect(QPoint(), widgetSize),
                       gravity_);
}

void PictureSurface::didPaint() {
    if (!current_ || currentPainted_) {
        return;
    }
    currentPainted_ = true;
    ++painted_;
    if (observer_) {
        try {
            observer_(*current_);
        } catch (const std::exception&) {
            // An observer's failure is its own; painting goes on.
        }
    }
    if (waiting_) {
        // In a paint of its own, once this one is on the screen; dropped with the widget.
        QMetaObject::invokeMethod(
            &widget(), [this] { showWaiting(); }, Qt::QueuedConnection);
    }
}

}  // namespace lumivar
