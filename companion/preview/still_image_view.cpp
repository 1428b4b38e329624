#include "companion/preview/still_image_view.h"

#include <QPainter>

namespace lumivar {

StillImageView::StillImageView(QIcon image, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {}

void StillImageView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // QIcon::paint keeps the image's shape inside the rectangle and centres it.
    image_.paint(&painter, rect(), Qt::AlignCenter);
}

}  // namespace lumivar
