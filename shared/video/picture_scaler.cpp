/*
 * Scales a decoded frame or a block of ARGB pixels into a tightly packed raw image in limited
 * range, keeping the display aspect and painting the rest black. Both public conversions check
 * their input, describe it as a Source and hand it to Context::convert, which fits the rectangle,
 * prepares libswscale, scales and then paints the bars. The libswscale context is kept from call
 * to call and rebuilt when the geometry changes, so calls on one scaler must not overlap. A
 * failure is reported as false, and the destination may then be partly written.
 */
#include "shared/video/picture_scaler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace lumivar {
namespace {

// Far above any camera picture, and small enough that no size computation overflows.
constexpr int kLargestSide = 16384;

// Bilinear is enough for a camera picture. RGB sources are also rounded exactly: without it
// black comes out with its chroma a step off 128, and the black picture would not be black.
int64_t scalingFlagsFor(AVPixelFormat source) {
    // A format without a descriptor counts as not RGB and gets plain bilinear.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
    const bool rgb = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    return rgb ? SWS_BILINEAR | SWS_ACCURATE_RND : SWS_BILINEAR;
}

// Black in limited-range Y'CbCr, the range every output format is written in.
constexpr uint8_t kBlackLuma = 16;
// 128 stands for no colour in both Cb and Cr, so one value fills either plane and also the
// interleaved chroma.
constexpr uint8_t kBlackChroma = 128;

// At the limit, 16384 * 16384 * 2 is 536870912, which still fits an int.
bool validSize(int width, int height) {
    return width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
}

// 4:2:0 shares a chroma sample among 2 x 2 pixels and yuy2 between two neighbours, so an odd side
// would leave a chroma sample half outside. Even height is asked of yuy2 too, which keeps one rule
// for the rectangles below.
bool validLayout(const RawImageLayout& layout) {
    return validSize(layout.width, layout.height) && layout.width % 2 == 0 &&
           layout.height % 2 == 0;
}

AVPixelFormat avFormatOf(RawPixelFormat format) {
    switch (format) {
        case RawPixelFormat::i420:
            return AV_PIX_FMT_YUV420P;
        case RawPixelFormat::nv12:
            return AV_PIX_FMT_NV12;
        case RawPixelFormat::yuy2:
            return AV_PIX_FMT_YUYV422;
    }
    return AV_PIX_FMT_NONE;
}

// A rectangle of the destination, in luma samples; every edge even so that it falls on whole
// chroma samples in each format.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Rounds to the nearest even number: 135 gives 136 and 134.9 gives 134. The value must not be
// negative, as the cast cuts towards zero. The floor of two keeps a very narrow picture from
// vanishing, since libswscale cannot scale to an empty size.
int evenAtLeastTwo(double value) {
    const int rounded = static_cast<int>(value / 2.0 + 0.5) * 2;
    return std::max(2, rounded);
}

// The largest rectangle of the source's display aspect that fits the layout, centred.
Rect fittedRect(int width, int height, AVRational sampleAspect, const RawImageLayout& layout) {
    double displayWidth = width;
    // An unknown sample aspect, 0/1 in libavutil, leaves the pixels square. With 4:3 samples a
    // 1440 x 1080 picture counts as 1920 wide.
    if (sampleAspect.num > 0 && sampleAspect.den > 0) {
        displayWidth = width * static_cast<double>(sampleAspect.num) / sampleAspect.den;
    }
    const double aspect = displayWidth / height;
    Rect rect{0, 0, layout.width, layout.height};
    // The picture is wider than the layout, so the width is filled and the height follows: 1920 x
    // 1080 into 640 x 480 gives 640 x 360 at y 60. Otherwise the height is filled: 640 x 480 into
    // 1280 x 720 gives 960 x 720 at x 160.
    if (aspect * layout.height > layout.width) {
        rect.height = std::min(layout.height, evenAtLeastTwo(layout.width / aspect));
    } else {
        rect.width = std::min(layout.width, evenAtLeastTwo(layout.height * aspect));
    }
    // Dividing by four and doubling keeps the offset even: with 6 spare columns the picture starts
    // at 2 and leaves 4 on the right.
    rect.x = (layout.width - rect.width) / 4 * 2;
    rect.y = (layout.height - rect.height) / 4 * 2;
    return rect;
}

// Plane pointers and strides of a tight layout, moved to the rectangle's top-left corner.
struct Planes {
    // libswscale takes four pointers and strides; the planes a format does not have stay null and
    // zero.
    std::array<uint8_t*, 4> data{};
    std::array<int, 4> stride{};
};

// Needs a valid layout and an even corner. In a 1280 x 720 i420 image with the corner at x 160, y
// 0, luma starts at 160, Cb at 921600 + 80 and Cr at 921600 + 230400 + 80.
Planes planesAt(const RawImageLayout& layout, uint8_t* base, const Rect& at) {
    Planes planes;
    const size_t lumaSize = static_cast<size_t>(layout.width) * layout.height;
    switch (layout.format) {
        case RawPixelFormat::i420: {
            const int chromaStride = layout.width / 2;
            const size_t chromaSize = lumaSize / 4;
            planes.stride = {layout.width, chromaStride, chromaStride, 0};
            planes.data[0] = base + static_cast<size_t>(at.y) * layout.width + at.x;
            const size_t chromaOffset = static_cast<size_t>(at.y / 2) * chromaStride + at.x / 2;
            planes.data[1] = base + lumaSize + chromaOffset;
            planes.data[2] = base + lumaSize + chromaSize + chromaOffset;
            break;
        }
        case RawPixelFormat::nv12:
            planes.stride = {layout.width, layout.width, 0, 0};
            planes.data[0] = base + static_cast<size_t>(at.y) * layout.width + at.x;
            // Chroma has half the rows, but each holds Cb and Cr in turn and is as wide as a luma
            // row. Column x therefore lies x bytes in, and an even x lands on a Cb.
            planes.data[1] = base + lumaSize + static_cast<size_t>(at.y / 2) * layout.width + at.x;
            break;
        case RawPixelFormat::yuy2:
            planes.stride = {layout.width * 2, 0, 0, 0};
            // Two bytes to a pixel, in groups of four for two pixels; an even x lands on the start
            // of a group.
            planes.data[0] = base + static_cast<size_t>(at.y) * layout.width * 2 + at.x * 2;
            break;
    }
    return planes;
}

void fillRows(uint8_t* first, int stride, int rows, int bytes, uint8_t value) {
    for (int row = 0; row < rows; ++row) {
        std::memset(first + static_cast<ptrdiff_t>(row) * stride, value, bytes);
    }
}

// Writes luma and chroma in turn for yuy2, one pair for each pixel. The odd bytes are Cb and Cr
// alternately, which a single value can fill because black has the same in both.
void fillPairs(uint8_t* first, int stride, int rows, int pairs, uint8_t even, uint8_t odd) {
    for (int row = 0; row < rows; ++row) {
        uint8_t* at = first + static_cast<ptrdiff_t>(row) * stride;
        for (int pair = 0; pair < pairs; ++pair) {
            at[2 * pair] = even;
            at[2 * pair + 1] = odd;
        }
    }
}

// Paints one rectangle of the destination black.
void fillBlack(const RawImageLayout& layout, uint8_t* base, const Rect& rect) {
    // A bar is empty when the picture fills that direction. Returning here also avoids computing
    // pointers for a bar that would start at the image's far edge.
    if (rect.width <= 0 || rect.height <= 0) {
        return;
    }
    const Planes planes = planesAt(layout, base, rect);
    switch (layout.format) {
        case RawPixelFormat::i420:
            fillRows(planes.data[0], planes.stride[0], rect.height, rect.width, kBlackLuma);
            fillRows(planes.data[1], planes.stride[1], rect.height / 2, rect.width / 2,
                     kBlackChroma);
            fillRows(planes.data[2], planes.stride[2], rect.height / 2, rect.width / 2,
                     kBlackChroma);
            break;
        case RawPixelFormat::nv12:
            fillRows(planes.data[0], planes.stride[0], rect.height, rect.width, kBlackLuma);
            fillRows(planes.data[1], planes.stride[1], rect.height / 2, rect.width, kBlackChroma);
            break;
        case RawPixelFormat::yuy2:
            fillPairs(planes.data[0], planes.stride[0], rect.height, rect.width, kBlackLuma,
                      kBlackChroma);
            break;
    }
}

// The bars around the picture: above and below it across the whole width, left and right of
// it over its rows.
void fillBars(const RawImageLayout& layout, uint8_t* base, const Rect& picture) {
    // For a 960 x 720 picture at x 160 in 1280 x 720, right is 1120: the side bars are 160 wide
    // each and the two across are empty.
    const int below = picture.y + picture.height;
    const int right = picture.x + picture.width;
    fillBlack(layout, base, {0, 0, layout.width, picture.y});
    fillBlack(layout, base, {0, below, layout.width, layout.height - below});
    fillBlack(layout, base, {0, picture.y, picture.x, picture.height});
    fillBlack(layout, base, {right, picture.y, layout.width - right, picture.height});
}

// A source picture as libswscale reads it.
struct Source {
    // Borrowed from the caller for the length of one conversion; nothing here keeps or frees them.
    const uint8_t* const* data = nullptr;
    const int* stride = nullptr;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool fullRange = false;
    AVRational sampleAspect{0, 1};
};

// What a conversion context is made for: while it stays the same, so does the context.
struct Geometry {
    // The layout's full size and the sample aspect are left out because they reach libswscale only
    // through the size of the fitted rectangle.
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    bool sourceFullRange = false;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // The default comparison covers each field, so a field added here becomes part of the decision
    // to rebuild.
    bool operator==(const Geometry&) const = default;
};

// The YUVJ formats mean full range by themselves, whatever the frame's colour range says. For the
// others an unspecified range counts as limited.
bool isFullRange(const AVFrame& frame) {
    switch (frame.format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

}  // namespace

// A 1280 x 720 image takes 1382400 bytes as i420 or nv12 and 1843200 as yuy2. Zero marks an
// invalid layout, so a caller must not read it as a buffer that needs no room.
size_t RawImageLayout::size() const {
    if (!validLayout(*this)) {
        return 0;
    }
    const size_t luma = static_cast<size_t>(width) * height;
    return format == RawPixelFormat::yuy2 ? luma * 2 : luma + luma / 2;
}

struct PictureScaler::Context {
    struct ContextFree {
        void operator()(SwsContext* context) const { sws_freeContext(context); }
    };
    std::unique_ptr<SwsContext, ContextFree> sws;
    // Describes sws and has meaning only while sws is set.
    Geometry geometry;

    [[nodiscard]] bool prepare(const Geometry& wanted);
    [[nodiscard]] bool convert(const Source& source, const RawImageLayout& layout,
                               std::span<uint8_t> destination);
};

bool PictureScaler::Context::prepare(const Geometry& wanted) {
    // The pointer is tested as well, because after a failed rebuild geometry still holds the
    // values of the context before it.
    if (sws && geometry == wanted) {
        return true;
    }
    sws.reset(sws_alloc_context());
    if (!sws) {
        return false;
    }
    // The ranges are options of the context rather than details set after it is made, so that
    // libswscale's copy between equal sizes and formats also converts a full-range source. The
    // full-range formats are read as such whatever the option; the output is always limited.
    SwsContext* context = sws.get();
    // The options have to be in place before sws_init_context, which builds the conversion from
    // them.
    if (av_opt_set_int(context, "srcw", wanted.sourceWidth, 0) < 0 ||
        av_opt_set_int(context, "srch", wanted.sourceHeight, 0) < 0 ||
        av_opt_set_int(context, "src_format", wanted.sourceFormat, 0) < 0 ||
        av_opt_set_int(context, "src_range", wanted.sourceFullRange ? 1 : 0, 0) < 0 ||
        av_opt_set_int(context, "dstw", wanted.width, 0) < 0 ||
        av_opt_set_int(context, "dsth", wanted.height, 0) < 0 ||
        av_opt_set_int(context, "dst_format", wanted.format, 0) < 0 ||
        av_opt_set_int(context, "dst_range", 0, 0) < 0 ||
        av_opt_set_int(context, "sws_flags", scalingFlagsFor(wanted.sourceFormat), 0) < 0 ||
        sws_init_context(context, nullptr, nullptr) < 0) {
        // Drops the half-made context, so the next call starts over instead of scaling with it.
        sws.reset();
        return false;
    }
    geometry = wanted;
    return true;
}

bool PictureScaler::Context::convert(const Source& source, const RawImageLayout& layout,
                                     std::span<uint8_t> destination) {
    // These checks come before anything is written. The layout is tested on its own because its
    // size is zero when invalid, and any destination would be large enough for that.
    if (!validLayout(layout) || destination.size() < layout.size() ||
        !validSize(source.width, source.height) || source.format == AV_PIX_FMT_NONE ||
        sws_isSupportedInput(source.format) == 0) {
        return false;
    }
    const Rect picture = fittedRect(source.width, source.height, source.sampleAspect, layout);
    const AVPixelFormat format = avFormatOf(layout.format);
    if (!prepare({source.width, source.height, source.format, source.fullRange, picture.width,
                  picture.height, format})) {
        return false;
    }
    const Planes planes = planesAt(layout, destination.data(), picture);
    // Passes the whole source as one slice. The strides are those of the full image, so each row
    // lands inside the rectangle's columns, and a count other than the rectangle's height means
    // the picture is incomplete.
    const int rows = sws_scale(sws.get(), source.data, source.stride, 0, source.height,
                               planes.data.data(), planes.stride.data());
    if (rows != picture.height) {
        return false;
    }
    // Together with the picture the bars cover the whole layout, so after success no byte of it
    // keeps an old value.
    fillBars(layout, destination.data(), picture);
    return true;
}

// Holds no libswscale context yet; the first conversion makes it.
PictureScaler::PictureScaler() : context_(std::make_unique<Context>()) {}

// Defined here, where Context is complete, because the unique_ptr needs its full type to delete
// it.
PictureScaler::~PictureScaler() = default;

bool PictureScaler::convert(const AVFrame& source, const RawImageLayout& layout,
                            std::span<uint8_t> destination) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(source.format);
    // The format is a plain int in the frame, so it is looked up before use. A null first plane
    // means the frame carries no picture.
    if (av_pix_fmt_desc_get(format) == nullptr || source.data[0] == nullptr) {
        return false;
    }
    return context_->convert({source.data, source.linesize, source.width, source.height, format,
                              isFullRange(source), source.sample_aspect_ratio},
                             layout, destination);
}

bool PictureScaler::convertARGB(std::span<const uint8_t> pixels, int width, int height,
                                size_t bytesPerRow, const RawImageLayout& layout,
                                std::span<uint8_t> destination) {
    // The last row needs its pixels but not its padding: 100 x 10 pixels at 448 bytes a row need
    // 448 * 9 + 400 = 4432 bytes. The size is checked first so that height - 1 cannot be negative,
    // and the int limit makes the stride cast below lossless.
    if (!validSize(width, height) || bytesPerRow < static_cast<size_t>(width) * 4 ||
        bytesPerRow > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        pixels.size() < bytesPerRow * (height - 1) + static_cast<size_t>(width) * 4) {
        return false;
    }
    const uint8_t* const data[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int stride[4] = {static_cast<int>(bytesPerRow), 0, 0, 0};
    // The pixels are given as full range and square. The output formats have no alpha, so it is
    // not carried over.
    return context_->convert({data, stride, width, height, AV_PIX_FMT_ARGB, true, {1, 1}}, layout,
                             destination);
}

}  // namespace lumivar
