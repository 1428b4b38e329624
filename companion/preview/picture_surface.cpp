#include "companion/preview/picture_surface.h"

#include <exception>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumivar {

void PictureSurface::showPicture(PreviewPicture picture) {
    if (current_ && !currentPainted_) {
        ++replaced_;
    }
    current_ = std::move(picture);
    currentPainted_ = false;
    pictureChanged();
    widget().update();
}

void PictureSurface::removePicture() {
    current_.reset();
    currentPainted_ = false;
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
}

}  // namespace lumivar
