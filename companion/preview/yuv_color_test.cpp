// The colour matrix and range the drawings use, from the stream's colour description, checked
// on colours whose RGB values the standards give.
#include "companion/preview/yuv_color.h"

#include <gtest/gtest.h>

#include <array>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace lumivar {
namespace {

// Applies the conversion to 8-bit codes the way the header defines it. The result is not clamped,
// so an overshoot past 0 or 1 stays visible to the comparison.
std::array<double, 3> rgbOf(YuvColor color, int y, int cb, int cr) {
    const YuvToRgb conversion = yuvToRgb(color);
    const std::array<double, 3> yuv = {y / 255.0 - conversion.offset[0],
                                       cb / 255.0 - conversion.offset[1],
                                       cr / 255.0 - conversion.offset[2]};
    std::array<double, 3> rgb{};
    for (size_t row = 0; row < 3; ++row) {
        for (size_t column = 0; column < 3; ++column) {
            // The matrix is stored row by row: green's Cb factor, row 1 and column 1, is element
            // 4.
            rgb[row] += conversion.matrix[row * 3 + column] * yuv[column];
        }
    }
    return rgb;
}

TEST(YuvColorTest, StandardAndRangeComeFromTheStreamElseFromThePictureHeight) {
    struct Case {
        const char* name;
        int colorspace;
        int range;
        int height;
        ColorStandard standard;
        bool fullRange;
    };
    // The first three heights contradict the tagged standard, BT.709 at 480 and BT.601 at 1080, so
    // those rows pass only if the tag wins over the height. Height 576 sits exactly on the
    // inclusive limit for standard definition.
    const Case cases[] = {
        {"BT.709 said", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, ColorStandard::bt709, false},
        {"BT.601 said", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 1080, ColorStandard::bt601, false},
        {"BT.470BG is 601", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 1080, ColorStandard::bt601, true},
        {"unsaid, SD", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 576, ColorStandard::bt601,
         false},
        {"unsaid, HD", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 720, ColorStandard::bt709,
         false},
        {"full range said", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, 1080, ColorStandard::bt709, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const YuvColor color = yuvColorOf(row.colorspace, row.range, row.height);
        EXPECT_EQ(color.standard, row.standard);
        EXPECT_EQ(color.fullRange, row.fullRange);
    }
}

TEST(YuvColorTest, KnownColoursComeOutAsTheStandardsSay) {
    struct Case {
        const char* name;
        YuvColor color;
        int y, cb, cr;
        std::array<double, 3> rgb;
    };
    const YuvColor limited601{ColorStandard::bt601, false};
    const YuvColor limited709{ColorStandard::bt709, false};
    const YuvColor full601{ColorStandard::bt601, true};
    // Rows with both chroma codes at 128 have no chroma term and so check only the scale and
    // offset of Y; the coloured rows check the matrix factors too. For BT.601 red, Y gives 65 /
    // 219 = 0.297 and Cr gives 1.402 * 112 / 224 = 0.701, so R is 0.998.
    const Case cases[] = {
        {"limited white", limited709, 235, 128, 128, {1, 1, 1}},
        {"limited black", limited709, 16, 128, 128, {0, 0, 0}},
        {"full white", full601, 255, 128, 128, {1, 1, 1}},
        {"full black", full601, 0, 128, 128, {0, 0, 0}},
        // 75 % bars would do as well; full red keeps the numbers short.
        {"BT.601 red", limited601, 81, 90, 240, {1, 0, 0}},
        {"BT.709 red", limited709, 63, 102, 240, {1, 0, 0}},
        {"BT.709 blue", limited709, 32, 240, 118, {0, 0, 1}},
        {"BT.601 green", limited601, 145, 54, 34, {0, 1, 0}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::array<double, 3> rgb = rgbOf(row.color, row.y, row.cb, row.cr);
        for (size_t i = 0; i < 3; ++i) {
            // The codes are whole numbers, so exact 0 and 1 cannot be expected: one step of
            // limited Y moves a channel by 1 / 219, about 0.005, and one step of Cb moves BT.709
            // blue by about 0.008.
            EXPECT_NEAR(rgb[i], row.rgb[i], 0.02) << "channel " << i;
        }
    }
}

}  // namespace
}  // namespace lumivar
