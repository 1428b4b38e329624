#include "platform/frameworks/core_graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/pixel_buffer.h"

using lumivar::CFRef;

namespace {

constexpr CGBitmapInfo kARGBInfo = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Big;

// Paints one rectangle in one colour, the way the camera stream paints its blank picture.
void fill(void* data, size_t width, size_t height, size_t rowBytes, CGBitmapInfo info,
          std::array<CGFloat, 4> rgba, CGRect rect) {
    auto space = CFRef<CGColorSpaceRef>::adopt(CGColorSpaceCreateDeviceRGB());
    auto context = CFRef<CGContextRef>::adopt(
        CGBitmapContextCreate(data, width, height, 8, rowBytes, space.get(), info));
    ASSERT_TRUE(context);
    auto color =
        CFRef<CGColorRef>::adopt(CGColorCreateGenericRGB(rgba[0], rgba[1], rgba[2], rgba[3]));
    CGContextSetFillColorWithColor(context.get(), color.get());
    CGContextFillRect(context.get(), rect);
}

TEST(CoreGraphics, BlackFillPaintsEveryPixelOfTheBlankPictureOpaqueBlack) {
    CFRef<CVPixelBufferRef> buffer;
    ASSERT_EQ(
        CVPixelBufferCreate(nullptr, 960, 720, kCVPixelFormatType_32ARGB, nullptr, buffer.out()),
        kCVReturnSuccess);
    const size_t rowBytes = CVPixelBufferGetBytesPerRow(buffer.get());
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer.get()));
    std::memset(base, 0x55, rowBytes * 720);

    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer.get(), 0), kCVReturnSuccess);
    fill(base, 960, 720, rowBytes, kARGBInfo, {0, 0, 0, 1}, CGRectMake(0, 0, 960, 720));
    ASSERT_EQ(CVPixelBufferUnlockBaseAddress(buffer.get(), 0), kCVReturnSuccess);

    for (size_t y = 0; y < 720; ++y) {
        const uint8_t* row = base + y * rowBytes;
        for (size_t x = 0; x < 960; ++x) {
            const uint8_t* p = row + x * 4;
            ASSERT_TRUE(p[0] == 0xFF && p[1] == 0 && p[2] == 0 && p[3] == 0)
                << "pixel " << x << "," << y;
        }
    }
}

TEST(CoreGraphics, FillsFollowTheLayoutTheRectangleAndTheColour) {
    struct Case {
        const char* name;
        CGBitmapInfo info;
        std::array<CGFloat, 4> rgba;
        CGRect rect;
        size_t x, yFromTop;               // the pixel to look at
        std::array<uint8_t, 4> expected;  // its bytes in memory order
    };
    // The picture is 4 x 3 and starts opaque white.
    const Case cases[] = {
        {"red, alpha first",
         kARGBInfo,
         {1, 0, 0, 1},
         CGRectMake(0, 0, 4, 3),
         3,
         2,
         {0xFF, 0xFF, 0, 0}},
        {"default byte order is big",
         kCGImageAlphaPremultipliedFirst,
         {0, 0, 1, 1},
         CGRectMake(0, 0, 4, 3),
         0,
         0,
         {0xFF, 0, 0, 0xFF}},
        {"red, little byte order",
         kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little,
         {1, 0, 0, 1},
         CGRectMake(0, 0, 4, 3),
         1,
         1,
         {0, 0, 0xFF, 0xFF}},
        {"the bottom row is the last in memory",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(0, 0, 4, 1),
         2,
         2,
         {0xFF, 0, 0, 0}},
        {"rows above a bottom fill stay",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(0, 0, 4, 1),
         2,
         1,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"half black over white",
         kARGBInfo,
         {0, 0, 0, 0.5},
         CGRectMake(0, 0, 4, 3),
         0,
         0,
         {0xFF, 0x7F, 0x7F, 0x7F}},
        {"a pixel whose centre is outside stays",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(0, 0, 1.4, 3),
         1,
         0,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"negative width reaches left",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(4, 0, -1, 3),
         3,
         0,
         {0xFF, 0, 0, 0}},
        {"outside the picture paints nothing",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(-10, -10, 5, 50),
         0,
         0,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge rectangles are clipped",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(-1e300, -1e300, INFINITY, INFINITY),
         3,
         2,
         {0xFF, 0, 0, 0}},
        {"NaN paints nothing",
         kARGBInfo,
         {0, 0, 0, 1},
         CGRectMake(NAN, 0, 4, 3),
         0,
         0,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"skip-first keeps the picture opaque",
         kCGImageAlphaNoneSkipFirst,
         {0, 1, 0, 0.5},
         CGRectMake(0, 0, 4, 3),
         0,
         0,
         {0xFF, 0x7F, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr size_t kRowBytes = 4 * 4 + 8;
        std::vector<uint8_t> picture(kRowBytes * 3, 0xFF);
        fill(picture.data(), 4, 3, kRowBytes, c.info, c.rgba, c.rect);
        const uint8_t* p = picture.data() + c.yFromTop * kRowBytes + c.x * 4;
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.expected);
        for (size_t row = 0; row < 3; ++row) {
            const uint8_t* padding = picture.data() + row * kRowBytes + 4 * 4;
            EXPECT_EQ(std::count(padding, padding + 8, 0xFF), 8) << "padding of row " << row;
        }
    }
}

TEST(CoreGraphics, RejectsLayoutsItCannotPaint) {
    auto space = CFRef<CGColorSpaceRef>::adopt(CGColorSpaceCreateDeviceRGB());
    auto color = CFRef<CGColorRef>::adopt(CGColorCreateGenericRGB(0, 0, 0, 1));
    std::vector<uint8_t> data(64 * 4);
    struct Case {
        const char* name;
        void* data;
        size_t width, height, bits, rowBytes;
        CGColorSpaceRef space;
        CGBitmapInfo info;
    };
    const Case cases[] = {
        {"no memory", nullptr, 4, 4, 8, 64, space.get(), kARGBInfo},
        {"no colour space", data.data(), 4, 4, 8, 64, nullptr, kARGBInfo},
        {"a colour where the space belongs", data.data(), 4, 4, 8, 64,
         reinterpret_cast<CGColorSpaceRef>(color.get()), kARGBInfo},
        {"16 bits per component", data.data(), 4, 4, 16, 64, space.get(), kARGBInfo},
        {"zero width", data.data(), 0, 4, 8, 64, space.get(), kARGBInfo},
        {"rows too short", data.data(), 4, 4, 8, 15, space.get(), kARGBInfo},
        {"alpha last", data.data(), 4, 4, 8, 64, space.get(),
         kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big},
        {"no alpha byte", data.data(), 4, 4, 8, 64, space.get(), kCGImageAlphaNone},
        {"float components", data.data(), 4, 4, 8, 64, space.get(), kARGBInfo | (1u << 8)},
        {"16-bit byte order", data.data(), 4, 4, 8, 64, space.get(),
         kCGImageAlphaPremultipliedFirst | (1u << 12)},
        {"rows times height overflow", data.data(), 4, size_t{1} << 20, 8, SIZE_MAX / 1024,
         space.get(), kARGBInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGContextRef context =
            CGBitmapContextCreate(c.data, c.width, c.height, c.bits, c.rowBytes, c.space, c.info);
        EXPECT_EQ(context, nullptr);
        CGContextRelease(context);
    }
    // Calls on a missing context or colour do nothing.
    CGContextSetFillColorWithColor(nullptr, color.get());
    CGContextFillRect(nullptr, CGRectMake(0, 0, 1, 1));
    CGColorRelease(nullptr);
    CGColorSpaceRelease(nullptr);
}

}  // namespace
