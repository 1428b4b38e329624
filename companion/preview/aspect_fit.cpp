/*
 * Fits a picture into bounds by comparing the two width-to-height ratios: a picture wider in shape
 * than the bounds takes their full width, any other their full height, and the remaining side
 * follows from the ratio.
 */
#include "companion/preview/aspect_fit.h"

#include <cmath>

namespace lumivar {

QRect pictureRect(QSize picture, double pixelAspect, QRect bounds, VideoGravity gravity) {
    if (picture.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    if (gravity == VideoGravity::resize) {
        return bounds;
    }
    // Written as a negation so that NaN also counts as square.
    if (!(pixelAspect > 0) || !std::isfinite(pixelAspect)) {
        pixelAspect = 1.0;
    }
    const double shape = picture.width() * pixelAspect / picture.height();
    const double boundsShape = static_cast<double>(bounds.width()) / bounds.height();
    int width = bounds.width();
    int height = bounds.height();
    if (shape > boundsShape) {
        height = std::max(1, static_cast<int>(std::lround(width / shape)));
    } else {
        width = std::max(1, static_cast<int>(std::lround(height * shape)));
    }
    // Halving truncates, so an odd spare pixel ends up right or below.
    return {bounds.x() + (bounds.width() - width) / 2, bounds.y() + (bounds.height() - height) / 2,
            width, height};
}

}  // namespace lumivar
