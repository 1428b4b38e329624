#include "companion/preview/software_picture_widget.h"

#include <QPainter>
#include <QPalette>

#include "companion/preview/yuv_color.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace lumivar {

struct SoftwarePictureWidget::Scaler {
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }
};

SoftwarePictureWidget::SoftwarePictureWidget(QWidget* parent)
    : QWidget(parent), scaler_(std::make_unique<Scaler>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

SoftwarePictureWidget::~SoftwarePictureWidget() = default;

void SoftwarePictureWidget::convert(QSize size) {
    const AVFrame& frame = *current()->frame;
    // Reduced, each pixel is the average of the samples it covers (the area filter): as free of
    // aliasing as the bilinear filter's wider tent, and at 4K in a window a third its width
    // about 40 % cheaper. Enlarged or kept, bilinear.
    const int filter =
        size.width() < frame.width && size.height() < frame.height ? SWS_AREA : SWS_BILINEAR;
    // QImage's 32-bit RGB is B, G, R, 0xFF in memory on this little-endian machine.
    scaler_->context = sws_getCachedContext(
        scaler_->context, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        size.width(), size.height(), AV_PIX_FMT_BGRA, filter, nullptr, nullptr, nullptr);
    if (scaler_->context == nullptr) {
        return;
    }
    const YuvColor color = yuvColorOf(frame);
    const int* coefficients =
        sws_getCoefficients(color.standard == ColorStandard::bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_->context, coefficients, color.fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        return;
    }
    uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler_->context, frame.data, frame.linesize, 0, frame.height, destination,
                  destinationStride) == size.height()) {
        image_ = std::move(image);
    }
}

void SoftwarePictureWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    const QRect target = targetRect(size());
    if (target.isEmpty()) {
        return;
    }
    if (image_.size() != target.size()) {
        convert(target.size());
    }
    if (!image_.isNull()) {
        painter.drawImage(target.topLeft(), image_);
    }
    didPaint();
}

}  // namespace lumivar
