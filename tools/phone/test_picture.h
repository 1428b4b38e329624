// The simulator's moving test picture in planar 4:2:0: bars that scroll sideways, a square that
// travels across, and the frame number in seven-segment digits, so a viewer (or a test decoding
// the stream) can tell frames apart and see that they move.
#pragma once

#include <cstdint>

#include "shared/video/testing/h264_encoder.h"

namespace lumivar::phone {

using testing::PicturePlanes;

class TestPicture {
  public:
    // Even width and height of at least 16.
    TestPicture(int width, int height);

    // Into 8-bit planes of 4:2:0 (yuv420p) of the picture's size.
    void draw(uint64_t frameNumber, const PicturePlanes& planes) const;

    // Where the counter's digits sit and how tall they are, for readers of the picture.
    [[nodiscard]] int digitHeight() const { return digitHeight_; }
    [[nodiscard]] int counterLeft() const { return digitHeight_ / 4; }
    [[nodiscard]] int counterTop() const { return digitHeight_ / 4; }
    static constexpr int counterDigits = 6;

  private:
    void drawBackground(uint64_t frameNumber, const PicturePlanes& planes) const;
    void drawSquare(uint64_t frameNumber, const PicturePlanes& planes) const;
    void drawCounter(uint64_t frameNumber, const PicturePlanes& planes) const;
    void fillLuma(const PicturePlanes& planes, int x, int y, int w, int h, uint8_t value) const;

    int width_;
    int height_;
    int digitHeight_;
};

}  // namespace lumivar::phone
