/*
 * Builds small pictures in memory, converts them with PictureScaler into each raw format, and
 * reads the result back sample by sample. uniformFrame and patternedFrame make the YUV sources,
 * pixelAt finds a pixel's three samples in the tight output, and expectPicture compares a whole
 * output with one colour inside a rectangle and another outside it. The offsets in pixelAt are
 * worked out here, apart from the scaler, so an error in the scaler's plane layout shows as a
 * wrong colour. The last tests check the refusals: layouts that cannot be written and sources that
 * cannot be read.
 */
#include "shared/video/picture_scaler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// av_frame_free takes the address of a pointer so that it can null it; here that is only the
// deleter's own parameter. It also drops the frame's reference to its buffers, so they need no
// separate release.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct Yuv {
    uint8_t y;
    uint8_t u;
    uint8_t v;
    bool operator==(const Yuv&) const = default;
};

// The casts to int matter: a uint8_t sent to a stream prints as a character, which would make
// failure messages unreadable.
std::ostream& operator<<(std::ostream& out, const Yuv& value) {
    return out << "(" << int(value.y) << ", " << int(value.u) << ", " << int(value.v) << ")";
}

// Limited-range black: luma 16 is the bottom of the range and chroma 128 is neutral. Bars filled
// with zeros would fail against it.
constexpr Yuv kBlack{16, 128, 128};
// A colour well inside the limited range, so that no conversion clips it.
constexpr Yuv kOrange{150, 60, 190};

const char* nameOf(RawPixelFormat format) {
    switch (format) {
        case RawPixelFormat::i420:
            return "I420";
        case RawPixelFormat::nv12:
            return "NV12";
        case RawPixelFormat::yuy2:
            return "YUY2";
    }
    return "?";
}

constexpr RawPixelFormat kFormats[] = {RawPixelFormat::i420, RawPixelFormat::nv12,
                                       RawPixelFormat::yuy2};

// A 4:2:0 picture of one colour, its rows padded as libavcodec pads them.
Frame uniformFrame(int width, int height, Yuv colour, AVPixelFormat format = AV_PIX_FMT_YUV420P) {
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // The size and format must be set before this call, which computes the planes from them. Rows
    // are aligned to 32 bytes, so those of a 16-pixel picture lie further apart than their width,
    // and a scaler that took the width for the stride would read padding.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 32), 0);
    for (int y = 0; y < height; ++y) {
        std::fill_n(frame->data[0] + y * frame->linesize[0], width, colour.y);
    }
    // Chroma sizes round up: a 15 x 9 picture has 8 x 5 chroma samples. Rounding down would leave
    // the last column and row unset, and they would bleed into the scaled colour.
    for (int y = 0; y < (height + 1) / 2; ++y) {
        std::fill_n(frame->data[1] + y * frame->linesize[1], (width + 1) / 2, colour.u);
        std::fill_n(frame->data[2] + y * frame->linesize[2], (width + 1) / 2, colour.v);
    }
    return frame;
}

// The sample at (x, y) of a tight raw frame: its luma and the chroma it shares.
Yuv pixelAt(const RawImageLayout& layout, const Bytes& data, int x, int y) {
    const size_t w = layout.width;
    const size_t luma = w * layout.height;
    switch (layout.format) {
        // For (5, 3) of a 16 x 8 frame, luma is 128 bytes and the chroma index is 1 * 8 + 2 = 10,
        // so U is at 138 and V at 128 + 32 + 10 = 170.
        case RawPixelFormat::i420: {
            const size_t chroma = (y / 2) * (w / 2) + x / 2;
            return {data[y * w + x], data[luma + chroma], data[luma + luma / 4 + chroma]};
        }
        // The chroma rows are as long as the luma rows, since U and V alternate in them. For (5,
        // 3) of 16 x 8, U is at 128 + 16 + 4 = 148 and V at 149.
        case RawPixelFormat::nv12: {
            const size_t chroma = luma + (y / 2) * w + (x / 2) * 2;
            return {data[y * w + x], data[chroma], data[chroma + 1]};
        }
        // Two pixels share four bytes. For (5, 3) of 16 x 8, the pair starts at 3 * 32 + 2 * 4 =
        // 104, with U at 105 and V at 107, while the pixel's own luma is at 96 + 10 = 106.
        case RawPixelFormat::yuy2: {
            const size_t pair = y * w * 2 + (x / 2) * 4;
            return {data[y * w * 2 + x * 2], data[pair + 1], data[pair + 3]};
        }
    }
    return {};
}

// Every sample inside the rectangle has `inside`, every other `outside`; the first that does not
// is reported.
struct Rect {
    int x, y, width, height;
    // The right and bottom edges are exclusive, so a rectangle of zero size contains no pixel and
    // the whole frame counts as outside.
    bool contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

void expectPicture(const RawImageLayout& layout, const Bytes& data, const Rect& picture, Yuv inside,
                   Yuv outside) {
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            const Yuv expected = picture.contains(x, y) ? inside : outside;
            const Yuv actual = pixelAt(layout, data, x, y);
            if (actual != expected) {
                // ADD_FAILURE does not end the test, so the caller goes on to its next case; the
                // return keeps one misplaced picture from reporting hundreds of pixels.
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << actual << ", expected "
                              << expected;
                return;
            }
        }
    }
}

TEST(RawImageLayoutTest, SizeOfTheTightLayout) {
    struct Case {
        RawImageLayout layout;
        size_t size;
    };
    // A size of 0 stands for a layout that cannot be used. The smallest 4:2:0 frame, 2 x 2, takes
    // 4 + 1 + 1 = 6 bytes. The last row has even, positive sides but would need 2^41 bytes, so
    // there is an upper limit as well.
    const Case cases[] = {
        {{RawPixelFormat::i420, 1920, 1080}, 1920 * 1080 * 3 / 2},
        {{RawPixelFormat::nv12, 1920, 1080}, 1920 * 1080 * 3 / 2},
        {{RawPixelFormat::yuy2, 1920, 1080}, 1920 * 1080 * 2},
        {{RawPixelFormat::i420, 2, 2}, 6},
        {{RawPixelFormat::i420, 3, 2}, 0},
        {{RawPixelFormat::yuy2, 2, 5}, 0},
        {{RawPixelFormat::nv12, 0, 0}, 0},
        {{RawPixelFormat::nv12, -2, 2}, 0},
        {{RawPixelFormat::yuy2, 1 << 20, 1 << 20}, 0},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(row.layout.size(), row.size)
            << nameOf(row.layout.format) << " " << row.layout.width << " x " << row.layout.height;
    }
}

TEST(PictureScalerTest, FitsThePictureWithItsAspectAndBlackBarsInEveryFormat) {
    struct Case {
        const char* name;
        int sourceWidth;
        int sourceHeight;
        AVRational sampleAspect;
        int width;
        int height;
        Rect picture;
    };
    // The smaller of the two scale factors decides. 32 x 8 into 16 x 8 scales by 1/2 to 16 x 4,
    // leaving 4 rows, 2 above and 2 below. With 2:1 pixels, 8 x 8 is shown as 16 x 8 and fills the
    // frame. The rectangles have even edges, so no chroma sample is shared between picture and
    // bar, and the colours can be compared exactly.
    const Case cases[] = {
        {"same size", 16, 8, {1, 1}, 16, 8, {0, 0, 16, 8}},
        {"down", 64, 32, {1, 1}, 16, 8, {0, 0, 16, 8}},
        {"up", 8, 4, {1, 1}, 32, 16, {0, 0, 32, 16}},
        {"wider: bars above and below", 32, 8, {1, 1}, 16, 8, {0, 2, 16, 4}},
        {"taller: bars left and right", 8, 16, {1, 1}, 16, 8, {6, 0, 4, 8}},
        {"16:9 into 4:3", 32, 18, {1, 1}, 64, 48, {0, 6, 64, 36}},
        {"4:3 into 16:9", 16, 12, {1, 1}, 32, 18, {4, 0, 24, 18}},
        {"odd source size", 15, 9, {1, 1}, 30, 18, {0, 0, 30, 18}},
        {"wide pixels count", 8, 8, {2, 1}, 16, 8, {0, 0, 16, 8}},
        {"unknown pixel aspect is square", 8, 8, {0, 1}, 16, 8, {4, 0, 8, 8}},
    };
    for (const Case& row : cases) {
        for (const RawPixelFormat format : kFormats) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(format));
            Frame source = uniformFrame(row.sourceWidth, row.sourceHeight, kOrange);
            source->sample_aspect_ratio = row.sampleAspect;
            const RawImageLayout layout{format, row.width, row.height};
            // 0xEE is not a value of either expected colour, so a byte the scaler leaves unwritten
            // fails the comparison.
            Bytes out(layout.size(), 0xEE);
            PictureScaler scaler;
            ASSERT_TRUE(scaler.convert(*source, layout, out));
            expectPicture(layout, out, row.picture, kOrange, kBlack);
        }
    }
}

// Every sample of a picture different, so that a misplaced or dropped one shows.
Frame patternedFrame(int width, int height) {
    Frame frame = uniformFrame(width, height, kBlack);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // In the 16 x 8 picture used below, luma runs from 16 to 212, U from 20 to 106 and V
            // from 138 to 200. Nothing wraps round a byte, and as the U and V ranges do not meet,
            // swapped chroma planes cannot pass.
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(16 + 7 * x + 13 * y);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(20 + 11 * x + 3 * y);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(200 - 5 * x - 9 * y);
        }
    }
    return frame;
}

// A uniform picture would look right even with its samples shifted by one, so this test needs the
// pattern. At equal size the conversion should only rearrange samples, with no filter changing
// them.
TEST(PictureScalerTest, AtTheSameSizeEverySampleIsCarriedOverExactly) {
    const Frame source = patternedFrame(16, 8);
    for (const RawPixelFormat format : kFormats) {
        SCOPED_TRACE(nameOf(format));
        const RawImageLayout layout{format, 16, 8};
        Bytes out(layout.size());
        PictureScaler scaler;
        ASSERT_TRUE(scaler.convert(*source, layout, out));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const Yuv expected{source->data[0][y * source->linesize[0] + x],
                                   source->data[1][(y / 2) * source->linesize[1] + x / 2],
                                   source->data[2][(y / 2) * source->linesize[2] + x / 2]};
                const Yuv actual = pixelAt(layout, out, x, y);
                // YUY2 has a chroma sample per row; its rows may blend the two 4:2:0 rows.
                if (format == RawPixelFormat::yuy2) {
                    EXPECT_EQ(actual.y, expected.y) << x << ", " << y;
                } else {
                    EXPECT_EQ(actual, expected) << x << ", " << y;
                }
            }
        }
    }
}

TEST(PictureScalerTest, FullRangeSourcesComeOutLimitedRange) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        AVColorRange range;
        Yuv colour;
        Yuv expected;
    };
    // A source can be full range through its pixel format or through its color_range flag, and
    // both must be honoured. White maps to 16 + 255 * 219 / 255 = 235. The last case guards
    // against squeezing twice: a limited-range 235 treated as full range would come out near 218.
    const Case cases[] = {
        {"full-range format, white",
         AV_PIX_FMT_YUVJ420P,
         AVCOL_RANGE_UNSPECIFIED,
         {255, 128, 128},
         {235, 128, 128}},
        {"full-range format, black",
         AV_PIX_FMT_YUVJ420P,
         AVCOL_RANGE_UNSPECIFIED,
         {0, 128, 128},
         {16, 128, 128}},
        {"flagged full range, white",
         AV_PIX_FMT_YUV420P,
         AVCOL_RANGE_JPEG,
         {255, 128, 128},
         {235, 128, 128}},
        {"limited range stays",
         AV_PIX_FMT_YUV420P,
         AVCOL_RANGE_MPEG,
         {235, 128, 128},
         {235, 128, 128}},
    };
    for (const Case& row : cases) {
        for (const RawPixelFormat format : kFormats) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(format));
            Frame source = uniformFrame(16, 8, row.colour, row.format);
            source->color_range = row.range;
            const RawImageLayout layout{format, 16, 8};
            Bytes out(layout.size());
            PictureScaler scaler;
            ASSERT_TRUE(scaler.convert(*source, layout, out));
            const Yuv actual = pixelAt(layout, out, 5, 3);
            // The range conversion rounds, so a difference of one step is accepted. One pixel is
            // enough because the source is uniform.
            EXPECT_NEAR(actual.y, row.expected.y, 1) << actual;
            EXPECT_NEAR(actual.u, row.expected.u, 1) << actual;
            EXPECT_NEAR(actual.v, row.expected.v, 1) << actual;
        }
    }
}

TEST(PictureScalerTest, OneScalerFollowsChangesOfSizeAndFormat) {
    // One scaler through changing pictures and layouts, as a consumer's stream sees them: each
    // result must be that of its own geometry, not of a context kept from before.
    struct Step {
        int sourceWidth;
        int sourceHeight;
        RawImageLayout layout;
        Rect picture;
    };
    // The steps change the source size, then the format, then the output width, and finally return
    // to the first geometry. I420 and NV12 at 16 x 8 both take 192 bytes, so a stale context would
    // still fit the destination and only the samples would give it away.
    const Step steps[] = {
        {32, 8, {RawPixelFormat::i420, 16, 8}, {0, 2, 16, 4}},
        {16, 8, {RawPixelFormat::i420, 16, 8}, {0, 0, 16, 8}},
        {16, 8, {RawPixelFormat::nv12, 16, 8}, {0, 0, 16, 8}},
        {16, 8, {RawPixelFormat::nv12, 32, 8}, {8, 0, 16, 8}},
        {32, 8, {RawPixelFormat::i420, 16, 8}, {0, 2, 16, 4}},
    };
    PictureScaler scaler;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& step = steps[i];
        const Frame source = uniformFrame(step.sourceWidth, step.sourceHeight, kOrange);
        Bytes out(step.layout.size(), 0xEE);
        ASSERT_TRUE(scaler.convert(*source, step.layout, out));
        expectPicture(step.layout, out, step.picture, kOrange, kBlack);
    }
}

TEST(PictureScalerTest, BlackARGBIsExactBlackInEveryFormat) {
    struct Case {
        const char* name;
        int width;
        int height;
        size_t bytesPerRow;
        int outWidth;
        int outHeight;
    };
    const Case cases[] = {
        {"same size", 64, 48, 64 * 4, 64, 48},
        {"padded rows", 64, 48, 64 * 4 + 32, 64, 48},
        {"down to another aspect", 128, 72, 128 * 4, 32, 24},
        {"up to another aspect", 16, 12, 16 * 4, 64, 36},
    };
    for (const Case& row : cases) {
        // Zero bytes give black in R, G and B, in the row padding too; only the alpha byte, the
        // first of each pixel, has to be set.
        Bytes argb(row.bytesPerRow * row.height, 0);
        for (int y = 0; y < row.height; ++y) {
            for (int x = 0; x < row.width; ++x) {
                argb[y * row.bytesPerRow + x * 4] = 0xFF;  // opaque
            }
        }
        for (const RawPixelFormat format : kFormats) {
            SCOPED_TRACE(std::string(row.name) + ", " + nameOf(format));
            const RawImageLayout layout{format, row.outWidth, row.outHeight};
            Bytes out(layout.size(), 0xEE);
            PictureScaler scaler;
            ASSERT_TRUE(
                scaler.convertARGB(argb, row.width, row.height, row.bytesPerRow, layout, out));
            // The empty rectangle makes every pixel count as outside. Picture and bars must be the
            // same black: if RGB black came out as 17, say, the edge of the picture would show.
            expectPicture(layout, out, {0, 0, 0, 0}, kBlack, kBlack);
            // These bytes are checked without pixelAt, which pins down the packed order itself: Y,
            // U, Y, V.
            if (format == RawPixelFormat::yuy2) {
                EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{16, 128, 16, 128}));
            }
        }
    }
}

TEST(PictureScalerTest, ConversionsThatCannotBeDoneAreRefused) {
    const Frame source = uniformFrame(16, 8, kOrange);
    struct Case {
        const char* name;
        RawImageLayout layout;
        size_t destination;  // bytes
    };
    // Except in the last case, the destination is large enough, so the refusal must come from the
    // layout. For -16 x -8 the product is a positive 128, so testing the area alone would let it
    // through. The last case offers 255 bytes where 256 are needed.
    const Case cases[] = {
        {"odd width", {RawPixelFormat::i420, 15, 8}, 15 * 8 * 2},
        {"odd height", {RawPixelFormat::nv12, 16, 7}, 16 * 8 * 2},
        {"zero width", {RawPixelFormat::yuy2, 0, 8}, 16 * 8 * 2},
        {"zero height", {RawPixelFormat::i420, 16, 0}, 16 * 8 * 2},
        {"negative size", {RawPixelFormat::i420, -16, -8}, 16 * 8 * 2},
        {"destination a byte short", {RawPixelFormat::yuy2, 16, 8}, 16 * 8 * 2 - 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes out(row.destination);
        PictureScaler scaler;
        EXPECT_FALSE(scaler.convert(*source, row.layout, out));
        // This source is valid for its size and stride, which leaves the layout or the destination
        // as the only ground for refusing it.
        const Bytes argb(16 * 8 * 4);
        EXPECT_FALSE(scaler.convertARGB(argb, 16, 8, 16 * 4, row.layout, out));
    }
}

TEST(PictureScalerTest, SourcesThatCannotBeReadAreRefused) {
    const RawImageLayout layout{RawPixelFormat::i420, 16, 8};
    Bytes out(layout.size());
    PictureScaler scaler;

    // Each of these frames breaks one thing only: the format with its planes still in place, then
    // the planes with size and format set, then the width.
    Frame unknownFormat = uniformFrame(16, 8, kOrange);
    unknownFormat->format = AV_PIX_FMT_NONE;
    EXPECT_FALSE(scaler.convert(*unknownFormat, layout, out));
    Frame noPlanes(av_frame_alloc());
    noPlanes->width = 16;
    noPlanes->height = 8;
    noPlanes->format = AV_PIX_FMT_YUV420P;
    EXPECT_FALSE(scaler.convert(*noPlanes, layout, out));
    Frame noSize = uniformFrame(16, 8, kOrange);
    noSize->width = 0;
    EXPECT_FALSE(scaler.convert(*noSize, layout, out));

    struct Case {
        const char* name;
        size_t pixels;
        int width;
        int height;
        size_t bytesPerRow;
    };
    // A 16-pixel row needs 64 bytes and is given 63. In the padded case, seven rows of 80 bytes
    // and a last one of 64 make 624, and 623 are given.
    const Case cases[] = {
        {"rows shorter than the width", 16 * 8 * 4, 16, 8, 16 * 4 - 1},
        {"pixels a byte short", 16 * 8 * 4 - 1, 16, 8, 16 * 4},
        {"padded rows, last row short", 20 * 4 * 7 + 16 * 4 - 1, 16, 8, 20 * 4},
        {"zero width", 16 * 8 * 4, 0, 8, 16 * 4},
        {"negative height", 16 * 8 * 4, 16, -8, 16 * 4},
    };
    for (const Case& row : cases) {
        const Bytes argb(row.pixels);
        EXPECT_FALSE(scaler.convertARGB(argb, row.width, row.height, row.bytesPerRow, layout, out))
            << row.name;
    }
    // The last row needs only its pixels, not the padding after them.
    const Bytes tight(20 * 4 * 7 + 16 * 4);
    // Here 624 bytes suffice, although eight full rows would take 640. It is the scaler that
    // refused the sources above, so a refusal must not leave it unusable.
    EXPECT_TRUE(scaler.convertARGB(tight, 16, 8, 20 * 4, layout, out));
}

}  // namespace
}  // namespace lumivar
