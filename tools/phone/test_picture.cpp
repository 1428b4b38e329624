/*
 * Paints a moving test picture into planar video memory: scrolling bars, a travelling square and a
 * frame counter. Everything is computed from the frame number and the picture size, so the same
 * number gives the same picture and no state passes between frames. Each layer is painted over the
 * one before, which fixes the order of the calls in draw. Only the background writes chroma; the
 * shapes change luma alone.
 */
#include "tools/phone/test_picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace lumivar::phone {

namespace {

// Segments a to g as bits 0 to 6, for the digits 0 to 9.
constexpr uint8_t segmentsOf[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

constexpr uint8_t black = 16;
constexpr uint8_t white = 235;

}  // namespace

// Digits are an eighth of the picture's height, 135 for 1080 lines, but at least 10 so that the
// segments stay distinct.
TestPicture::TestPicture(int width, int height)
    : width_(width), height_(height), digitHeight_(std::max(10, height / 8)) {}

void TestPicture::draw(uint64_t frameNumber, const PicturePlanes& planes) const {
    drawBackground(frameNumber, planes);
    drawSquare(frameNumber, planes);
    drawCounter(frameNumber, planes);
}

void TestPicture::drawBackground(uint64_t frameNumber, const PicturePlanes& planes) const {
    // One luma row, shifted by the frame number, gives bars that scroll; every row is the same.
    const int shift = static_cast<int>((frameNumber * 4) % 256);
    const PicturePlanes::Plane& luma = planes.planes[0];
    uint8_t* first = luma.data;
    for (int x = 0; x < width_; ++x) {
        // Brightness climbs from 48 at phase 0 to 175 at 127, then falls from 175 at 128 back to
        // 48 at 255. The shift grows by 4 a frame, so the pattern repeats after 64 frames.
        const int phase = (x + shift) % 256;
        first[x] = static_cast<uint8_t>(48 + (phase < 128 ? phase : 255 - phase));
    }
    // Rows are stepped by stride, which may be larger than the width.
    for (int row = 1; row < height_; ++row) {
        std::memcpy(luma.data + static_cast<ptrdiff_t>(row) * luma.stride, first,
                    static_cast<size_t>(width_));
    }
    // Chroma in four horizontal bands of colour.
    const PicturePlanes::Plane& cb = planes.planes[1];
    const PicturePlanes::Plane& cr = planes.planes[2];
    const int chromaWidth = width_ / 2;
    const int chromaHeight = height_ / 2;
    for (int row = 0; row < chromaHeight; ++row) {
        // The band runs from 0 to 3, giving u the values 96, 120, 144, 168 and v 160, 136, 112,
        // 88.
        const int band = row * 4 / chromaHeight;
        const uint8_t u = static_cast<uint8_t>(96 + band * 24);
        const uint8_t v = static_cast<uint8_t>(160 - band * 24);
        std::memset(cb.data + static_cast<ptrdiff_t>(row) * cb.stride, u,
                    static_cast<size_t>(chromaWidth));
        std::memset(cr.data + static_cast<ptrdiff_t>(row) * cr.stride, v,
                    static_cast<size_t>(chromaWidth));
    }
}

void TestPicture::drawSquare(uint64_t frameNumber, const PicturePlanes& planes) const {
    const int side = std::max(8, height_ / 6);
    // At least 1, as it is the divisor below. At 1920x1080 the side is 180 and travel 1740: frame
    // 217 puts the square at 1736, and frame 218 wraps to 4.
    const int travel = std::max(1, width_ - side);
    const int x = static_cast<int>((frameNumber * 8) % static_cast<uint64_t>(travel));
    const int y = height_ - side - height_ / 10;
    fillLuma(planes, x, std::max(0, y), side, side, white);
}

void TestPicture::drawCounter(uint64_t frameNumber, const PicturePlanes& planes) const {
    const int h = digitHeight_;
    const int w = h / 2;
    const int t = std::max(2, h / 10);
    const int gap = w / 3;
    // A dark plate behind the digits keeps them readable on the moving bars.
    const int plateWidth = counterDigits * (w + gap) + gap;
    fillLuma(planes, counterLeft() - gap, counterTop() - gap, plateWidth, h + 2 * gap, black);

    uint64_t rest = frameNumber;
    // Fills from the right, lowest digit first. Short numbers get leading zeros, and digits beyond
    // counterDigits are cut off.
    for (int place = counterDigits - 1; place >= 0; --place) {
        const uint8_t segments = segmentsOf[rest % 10];
        rest /= 10;
        const int x = counterLeft() + place * (w + gap);
        const int y = counterTop();
        const int half = h / 2;
        struct Bar {
            int x, y, w, h;
        };
        // The order must match the bits of segmentsOf, as bar s is drawn when bit s is set. Using
        // h - half for the lower bars covers odd heights: 11 splits into 5 and 6.
        const Bar bars[7] = {
            {x, y, w, t},                        // a: top
            {x + w - t, y, t, half},             // b: upper right
            {x + w - t, y + half, t, h - half},  // c: lower right
            {x, y + h - t, w, t},                // d: bottom
            {x, y + half, t, h - half},          // e: lower left
            {x, y, t, half},                     // f: upper left
            {x, y + half - t / 2, w, t},         // g: middle
        };
        for (int s = 0; s < 7; ++s) {
            if ((segments >> s) & 1) {
                fillLuma(planes, bars[s].x, bars[s].y, bars[s].w, bars[s].h, white);
            }
        }
    }
}

void TestPicture::fillLuma(const PicturePlanes& planes, int x, int y, int w, int h,
                           uint8_t value) const {
    // Clipping both edges lets callers pass rectangles that stick out of the picture; one wholly
    // outside writes nothing.
    const int left = std::clamp(x, 0, width_);
    const int right = std::clamp(x + w, 0, width_);
    const int top = std::clamp(y, 0, height_);
    const int bottom = std::clamp(y + h, 0, height_);
    const PicturePlanes::Plane& luma = planes.planes[0];
    for (int row = top; row < bottom; ++row) {
        std::memset(luma.data + static_cast<ptrdiff_t>(row) * luma.stride + left, value,
                    static_cast<size_t>(right - left));
    }
}

}  // namespace lumivar::phone
