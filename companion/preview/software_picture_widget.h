// SoftwarePictureWidget: the display layer's drawing without OpenGL. Each new picture is
// converted with libswscale straight to the fitted size as 32-bit RGB (one conversion that also
// scales, with the stream's colour matrix and range) and drawn with QPainter on the window
// background colour.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "companion/preview/picture_surface.h"

namespace lumivar {

class SoftwarePictureWidget : public QWidget, public PictureSurface {
  public:
    explicit SoftwarePictureWidget(QWidget* parent = nullptr);
    ~SoftwarePictureWidget() override;

    QWidget& widget() override { return *this; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void pictureChanged() override { image_ = QImage(); }

  private:
    struct Scaler;
    void convert(QSize size);

    QImage image_;
    std::unique_ptr<Scaler> scaler_;
};

}  // namespace lumivar
