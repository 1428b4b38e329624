#include "platform/frameworks/core_graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/frameworks/internal/object.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

namespace {

// The shared type list has no entries for drawing objects; these stay clear of it.
constexpr CFTypeID kColorSpaceTypeID = 0x100;
constexpr CFTypeID kColorTypeID = 0x101;
constexpr CFTypeID kBitmapContextTypeID = 0x102;

// Bounds that keep every size computation below far from overflow.
constexpr size_t kMaximumDimension = size_t{1} << 24;

struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// Byte offsets of the four channels inside one 32-bit pixel.
struct ChannelOrder {
    size_t alpha, red, green, blue;
};
constexpr ChannelOrder kARGB{0, 1, 2, 3};
constexpr ChannelOrder kBGRA{3, 2, 1, 0};

uint8_t toByte(double unit) {
    return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
}

// Source over destination for one premultiplied channel.
uint8_t over(uint8_t source, uint8_t destination, uint8_t sourceAlpha) {
    return static_cast<uint8_t>(source + (destination * (255 - sourceAlpha) + 127) / 255);
}

// The half-open range of pixel indices whose centres lie in [from, to), clipped to [0, limit).
struct Span {
    size_t begin = 0;
    size_t end = 0;
};
Span pixelSpan(double from, double to, size_t limit) {
    const double size = static_cast<double>(limit);
    const double first = std::clamp(std::ceil(from - 0.5), 0.0, size);
    const double last = std::clamp(std::ceil(to - 0.5), 0.0, size);
    if (!(first < last)) {
        return {};
    }
    return {static_cast<size_t>(first), static_cast<size_t>(last)};
}

}  // namespace

struct OpaqueCGColorSpace final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = kColorSpaceTypeID;
    OpaqueCGColorSpace() : Object(kTypeID) {}
};

struct OpaqueCGColor final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = kColorTypeID;
    explicit OpaqueCGColor(Rgba value) : Object(kTypeID), rgba(value) {}
    const Rgba rgba;
};

struct OpaqueCGContext final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = kBitmapContextTypeID;
    OpaqueCGContext(uint8_t* memory, size_t w, size_t h, size_t rowBytes, ChannelOrder order,
                    bool opaqueOnly)
        : Object(kTypeID),
          data(memory),
          width(w),
          height(h),
          bytesPerRow(rowBytes),
          channels(order),
          skipsAlpha(opaqueOnly) {}

    uint8_t* const data;
    const size_t width;
    const size_t height;
    const size_t bytesPerRow;
    const ChannelOrder channels;
    const bool skipsAlpha;  // the alpha byte is padding: the picture is opaque
    Rgba fill;
};

CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return CGRect{{x, y}, {width, height}};
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) {
    return toRef<CGColorSpaceRef>(make<OpaqueCGColorSpace>());
}

CGColorRef CGColorCreateGenericRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    auto unit = [](CGFloat v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return toRef<CGColorRef>(
        make<OpaqueCGColor>(Rgba{unit(red), unit(green), unit(blue), unit(alpha)}));
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space,
                                   CGBitmapInfo bitmapInfo) {
    if (data == nullptr || as<OpaqueCGColorSpace>(space) == nullptr || bitsPerComponent != 8) {
        return nullptr;
    }
    if (width == 0 || height == 0 || width > kMaximumDimension || height > kMaximumDimension ||
        bytesPerRow < width * 4 || height > std::numeric_limits<size_t>::max() / bytesPerRow) {
        return nullptr;
    }
    if ((bitmapInfo & ~(kCGBitmapAlphaInfoMask | kCGBitmapByteOrderMask)) != 0) {
        return nullptr;
    }
    const uint32_t alphaInfo = bitmapInfo & kCGBitmapAlphaInfoMask;
    const uint32_t byteOrder = bitmapInfo & kCGBitmapByteOrderMask;
    if (alphaInfo != kCGImageAlphaPremultipliedFirst && alphaInfo != kCGImageAlphaNoneSkipFirst) {
        return nullptr;
    }
    ChannelOrder order = kARGB;
    if (byteOrder == kCGBitmapByteOrder32Little) {
        order = kBGRA;
    } else if (byteOrder != kCGBitmapByteOrderDefault && byteOrder != kCGBitmapByteOrder32Big) {
        return nullptr;
    }
    return toRef<CGContextRef>(make<OpaqueCGContext>(static_cast<uint8_t*>(data), width, height,
                                                     bytesPerRow, order,
                                                     alphaInfo == kCGImageAlphaNoneSkipFirst));
}

void CGContextSetFillColorWithColor(CGContextRef context, CGColorRef color) {
    auto* ctx = as<OpaqueCGContext>(context);
    const auto* c = as<OpaqueCGColor>(color);
    if (ctx == nullptr || c == nullptr) {
        return;
    }
    ctx->fill = c->rgba;
}

void CGContextFillRect(CGContextRef context, CGRect rect) {
    auto* ctx = as<OpaqueCGContext>(context);
    if (ctx == nullptr || std::isnan(rect.origin.x) || std::isnan(rect.origin.y) ||
        std::isnan(rect.size.width) || std::isnan(rect.size.height)) {
        return;
    }
    // A negative size extends the rectangle to the other side of its origin.
    const double x0 = std::min(rect.origin.x, rect.origin.x + rect.size.width);
    const double x1 = std::max(rect.origin.x, rect.origin.x + rect.size.width);
    const double y0 = std::min(rect.origin.y, rect.origin.y + rect.size.height);
    const double y1 = std::max(rect.origin.y, rect.origin.y + rect.size.height);
    const Span columns = pixelSpan(x0, x1, ctx->width);
    const Span rowsFromBottom = pixelSpan(y0, y1, ctx->height);

    const Rgba& fill = ctx->fill;
    const uint8_t alpha = toByte(fill.alpha);
    const uint8_t red = toByte(fill.red * fill.alpha);
    const uint8_t green = toByte(fill.green * fill.alpha);
    const uint8_t blue = toByte(fill.blue * fill.alpha);
    const ChannelOrder& at = ctx->channels;
    for (size_t up = rowsFromBottom.begin; up < rowsFromBottom.end; ++up) {
        uint8_t* row = ctx->data + (ctx->height - 1 - up) * ctx->bytesPerRow;
        for (size_t x = columns.begin; x < columns.end; ++x) {
            uint8_t* pixel = row + x * 4;
            pixel[at.red] = over(red, pixel[at.red], alpha);
            pixel[at.green] = over(green, pixel[at.green], alpha);
            pixel[at.blue] = over(blue, pixel[at.blue], alpha);
            pixel[at.alpha] = ctx->skipsAlpha ? 0xFF : over(alpha, pixel[at.alpha], alpha);
        }
    }
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    CFRelease(space);
}

void CGColorRelease(CGColorRef color) {
    CFRelease(color);
}

void CGContextRelease(CGContextRef context) {
    CFRelease(context);
}
