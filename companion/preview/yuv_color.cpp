/*
 * Reduces a picture's colour tags to a standard and a range, then turns those into the numbers of
 * a YUV to RGB conversion. The AVFrame overload of yuvColorOf relies on the integer one and adds
 * what the pixel format tells; yuvToRgb needs only the resulting YuvColor. Nothing here keeps
 * state between calls.
 */
#include "companion/preview/yuv_color.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace lumivar {
namespace {

// Pictures of standard definition are BT.601 when the stream says nothing; larger ones BT.709.
constexpr int kLargestStandardDefinition = 576;

// These formats imply full range by themselves, even when color_range is unspecified.
bool isFullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

}  // namespace

YuvColor yuvColorOf(int colorspace, int colorRange, int height) {
    YuvColor color;
    switch (colorspace) {
        case AVCOL_SPC_BT709:
            color.standard = ColorStandard::bt709;
            break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_SMPTE240M:
            color.standard = ColorStandard::bt601;
            break;
        // Takes unspecified and also every unlisted colorspace: height 576 gives BT.601, 720 gives
        // BT.709.
        default:
            color.standard =
                height <= kLargestStandardDefinition ? ColorStandard::bt601 : ColorStandard::bt709;
            break;
    }
    // An unspecified range counts as limited.
    color.fullRange = colorRange == AVCOL_RANGE_JPEG;
    return color;
}

YuvColor yuvColorOf(const AVFrame& picture) {
    YuvColor color = yuvColorOf(picture.colorspace, picture.color_range, picture.height);
    color.fullRange = color.fullRange || isFullRangeFormat(picture.format);
    return color;
}

YuvToRgb yuvToRgb(YuvColor color) {
    // Kr and Kb of the standard; Kg = 1 - Kr - Kb.
    const double kr = color.standard == ColorStandard::bt709 ? 0.2126 : 0.299;
    const double kb = color.standard == ColorStandard::bt709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    // Limited range: Y from 16 to 235, Cb and Cr from 16 to 240 (of 255).
    const double yScale = color.fullRange ? 1.0 : 255.0 / 219.0;
    const double cScale = color.fullRange ? 1.0 : 255.0 / 224.0;
    const double rCr = 2.0 * (1.0 - kr) * cScale;
    const double bCb = 2.0 * (1.0 - kb) * cScale;
    // Green comes from solving Y = Kr R + Kg G + Kb B for G, hence the division by kg. For
    // full-range BT.709 the factors are about -0.187 for Cb and -0.468 for Cr.
    const double gCb = -2.0 * kb * (1.0 - kb) / kg * cScale;
    const double gCr = -2.0 * kr * (1.0 - kr) / kg * cScale;
    YuvToRgb result;
    result.matrix = {
        static_cast<float>(yScale),
        0.0F,
        static_cast<float>(rCr),
        static_cast<float>(yScale),
        static_cast<float>(gCb),
        static_cast<float>(gCr),
        static_cast<float>(yScale),
        static_cast<float>(bCb),
        0.0F,
    };
    // Chroma is centred on 128 in both ranges; only the black level of Y moves. Limited white,
    // 235, gives (235 - 16) / 255 * 255 / 219 = 1.
    result.offset = {color.fullRange ? 0.0F : 16.0F / 255.0F, 128.0F / 255.0F, 128.0F / 255.0F};
    return result;
}

}  // namespace lumivar
