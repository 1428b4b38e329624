// Where a picture goes inside a view: the largest rectangle of the picture's shape (its sample
// aspect ratio counted) centred in the bounds, or the whole bounds when stretching.
#pragma once

#include <QRect>
#include <QSize>

namespace lumivar {

enum class VideoGravity {
    resizeAspect,  // the picture keeps its shape and fits inside; bars around it
    resize,        // the picture fills the bounds, stretched
};

// pixelAspect: the width of one picture sample over its height (1 for square samples; 0 or
// less counts as 1). An empty picture or bounds give an empty rectangle.
[[nodiscard]] QRect pictureRect(QSize picture, double pixelAspect, QRect bounds,
                                VideoGravity gravity);

}  // namespace lumivar
