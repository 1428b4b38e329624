// StillImageView: an image drawn with its aspect kept, centred, over a transparent background;
// the preview's picture while FAKE_VIDEO is set.
#pragma once

#include <QIcon>
#include <QWidget>

namespace lumivar {

class StillImageView : public QWidget {
  public:
    explicit StillImageView(QIcon image, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QIcon image_;
};

}  // namespace lumivar
