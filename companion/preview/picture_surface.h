// PictureSurface: the widget the display layer draws in, OpenGL or software. A picture that
// arrives before the one before it was painted waits, and is painted in the paint after (two
// pictures the decoder gives at once, such as an IDR picture and the one decoded beside it, are
// both seen). One waits at most, and only where the surface had kept up: with a third the oldest
// not yet painted is replaced, and a picture that comes before the one that waited is painted
// replaces it (both counted), so that a drawing that falls behind shows the newest. It paints the
// picture fitted by its gravity on the window background colour, and after painting a picture the
// first time tells the paint observer (the benchmark's and the tests' view of what reached the
// screen). UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "companion/preview/aspect_fit.h"
#include "companion/preview/preview_picture.h"

namespace lumivar {

class PictureSurface {
  public:
    using PaintObserver = std::function<void(const PreviewPicture&)>;

    virtual ~PictureSurface() = default;
    [[nodiscard]] virtual QWidget& widget() = 0;

    void showPicture(PreviewPicture picture);
    void removePicture();
    void setGravity(VideoGravity gravity);
    void setPaintObserver(PaintObserver observer) { observer_ = std::move(observer); }

    [[nodiscard]] bool hasPicture() const { return current_.has_value(); }
    [[nodiscard]] uint64_t picturesPainted() const { return painted_; }
    [[nodiscard]] uint64_t picturesReplacedUnpainted() const { return replaced_; }

  protected:
    [[nodiscard]] const std::optional<PreviewPicture>& current() const { return current_; }
    [[nodiscard]] VideoGravity gravity() const { return gravity_; }
    // Where the current picture goes in a widget of this size (empty without a picture).
    [[nodiscard]] QRect targetRect(QSize widgetSize) const;
    // After each paint: tells the observer once per picture.
    void didPaint();
    // The picture changed (new one, or none): drop what was made from the old one.
    virtual void pictureChanged() {}

  private:
    // The waiting picture becomes the current one, to be painted.
    void showWaiting();

    std::optional<PreviewPicture> current_;
    bool currentPainted_ = false;
    std::optional<PreviewPicture> waiting_;  // after the current one, unpainted
    // The last picture came to a surface with nothing left to paint: the next may wait.
    bool keptUp_ = true;
    VideoGravity gravity_ = VideoGravity::resizeAspect;
    PaintObserver observer_;
    uint64_t painted_ = 0;
    uint64_t replaced_ = 0;
};

}  // namespace lumivar
