// How the stream's Y, Cb and Cr samples become RGB: the matrix of its colour standard (BT.601
// or BT.709, from the stream's VUI; by picture height when the stream does not say) and its
// range (limited 16-235, or full 0-255). Both drawings use it: the OpenGL shader as a matrix,
// the software drawing as libswscale's coefficients.
#pragma once

#include <array>

struct AVFrame;

namespace lumivar {

enum class ColorStandard { bt601, bt709 };

struct YuvColor {
    ColorStandard standard = ColorStandard::bt709;
    bool fullRange = false;
};

// From the picture's colour description (colorspace, color_range) and height.
[[nodiscard]] YuvColor yuvColorOf(const AVFrame& picture);
[[nodiscard]] YuvColor yuvColorOf(int colorspace, int colorRange, int height);

// rgb = matrix * (yuv - offset), each of Y, Cb, Cr and R, G, B from 0 to 1; the matrix row by row.
struct YuvToRgb {
    std::array<float, 9> matrix{};
    std::array<float, 3> offset{};
};
[[nodiscard]] YuvToRgb yuvToRgb(YuvColor color);

}  // namespace lumivar
