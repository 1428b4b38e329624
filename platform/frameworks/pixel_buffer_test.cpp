/*
 * Drives the pixel buffer calls through their C interface and checks the results that callers
 * depend on: row padding, plane geometry, status codes and lock counting. The tests get their
 * buffers from one helper or call the create function directly when a failure or an attribute
 * dictionary is the point. They then read sizes and addresses back and touch the memory at its far
 * end. Exact row sizes are not fixed here; only lower bounds and the 64-byte multiple are.
 */
#include "platform/frameworks/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_ref.h"

using lumivar::CFRef;

namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. On failure the reference comes back empty, so a caller must test it before
// going on.
CFRef<CVPixelBufferRef> makeBuffer(size_t width, size_t height, OSType format) {
    CFRef<CVPixelBufferRef> buffer;
    EXPECT_EQ(CVPixelBufferCreate(nullptr, width, height, format, nullptr, buffer.out()),
              kCVReturnSuccess);
    return buffer;
}

TEST(PixelBuffer, PackedBuffersHaveAlignedRowsThatHoldTheWholePicture) {
    struct Case {
        const char* name;
        size_t width;
        size_t height;
        OSType format;
    };
    // At 4 bytes a pixel, 960 pixels take 3840 bytes, already 60 times 64, so no padding is
    // needed. 641 pixels take 2564 bytes and must be padded to 2624 or more, and a single pixel
    // still gets a row of at least 64.
    const Case cases[] = {
        {"the blank picture", 960, 720, kCVPixelFormatType_32ARGB},
        {"one pixel", 1, 1, kCVPixelFormatType_32ARGB},
        {"odd width", 641, 3, kCVPixelFormatType_32BGRA},
        {"largest", kCVPixelBufferMaximumDimension, 2, kCVPixelFormatType_32ARGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = makeBuffer(c.width, c.height, c.format);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(CVPixelBufferGetWidth(buffer.get()), c.width);
        EXPECT_EQ(CVPixelBufferGetHeight(buffer.get()), c.height);
        EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer.get()), c.format);
        EXPECT_FALSE(CVPixelBufferIsPlanar(buffer.get()));
        const size_t rowBytes = CVPixelBufferGetBytesPerRow(buffer.get());
        EXPECT_GE(rowBytes, c.width * 4);
        EXPECT_EQ(rowBytes % 64, 0u);
        // This has to stop the test on failure, since the accesses below reach up to byte rowBytes
        // * height - 1.
        ASSERT_GE(CVPixelBufferGetDataSize(buffer.get()), rowBytes * c.height);
        auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer.get()));
        ASSERT_NE(base, nullptr);
        // Zeroed, and the last byte of the last row is ours to write (ASan would object).
        const size_t last = rowBytes * c.height - 1;
        EXPECT_EQ(base[0], 0);
        EXPECT_EQ(base[last], 0);
        base[last] = 0xFF;
    }
}

// Both dimensions are odd so that the rounding of the chroma plane shows: half of 641 by 481 is
// rounded up to 321 by 241. Rounding down would leave the last column and row without chroma.
TEST(PixelBuffer, BiPlanarBuffersHaveALumaPlaneAndAHalfSizeChromaPlane) {
    auto buffer = makeBuffer(641, 481, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(CVPixelBufferIsPlanar(buffer.get()));
    ASSERT_EQ(CVPixelBufferGetPlaneCount(buffer.get()), 2u);
    EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer.get(), 0), 641u);
    EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer.get(), 0), 481u);
    EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer.get(), 1), 321u);
    EXPECT_EQ(CVPixelBufferGetHeightOfPlane(buffer.get(), 1), 241u);
    const size_t lumaRow = CVPixelBufferGetBytesPerRowOfPlane(buffer.get(), 0);
    const size_t chromaRow = CVPixelBufferGetBytesPerRowOfPlane(buffer.get(), 1);
    EXPECT_GE(lumaRow, 641u);
    // The plane's width counts Cb and Cr pairs, not bytes: 321 pairs take 642 bytes, one more than
    // a luma row holds.
    EXPECT_GE(chromaRow, 642u);  // Cb and Cr interleaved
    auto* luma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer.get(), 0));
    auto* chroma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer.get(), 1));
    // The chroma plane may follow directly or after a gap, but must not begin inside the 481
    // padded luma rows.
    EXPECT_GE(chroma, luma + lumaRow * 481);
    std::memset(chroma, 0x80, chromaRow * 241);  // the whole chroma plane is writable
    // Valid plane indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(buffer.get(), 2), nullptr);
    EXPECT_EQ(CVPixelBufferGetWidthOfPlane(buffer.get(), 2), 0u);
}

TEST(PixelBuffer, RejectsBadSizesFormatsAndAttributes) {
    // A number is a real object of the wrong type, so the attribute check has a type to read and
    // refuse. The reference must outlive the loop because the case table keeps only its raw
    // pointer.
    auto number = [] {
        int32_t one = 1;
        return CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    }();
    struct Case {
        const char* name;
        size_t width;
        size_t height;
        OSType format;
        CFDictionaryRef attributes;
        CVReturn expected;
    };
    // Each row has one fault, so the expected code can come from that check alone. Converted to
    // size_t, -960 becomes a huge value far above 16384. A 16-pixel row takes 64 bytes, so
    // SIZE_MAX / 2 rows would wrap a byte count; the height has to be refused by range, not by the
    // product.
    const Case cases[] = {
        {"zero width", 0, 720, kCVPixelFormatType_32ARGB, nullptr, kCVReturnInvalidSize},
        {"zero height", 960, 0, kCVPixelFormatType_32ARGB, nullptr, kCVReturnInvalidSize},
        {"too wide", kCVPixelBufferMaximumDimension + 1, 2, kCVPixelFormatType_32ARGB, nullptr,
         kCVReturnInvalidSize},
        {"negative width converted", static_cast<size_t>(-960), 720, kCVPixelFormatType_32ARGB,
         nullptr, kCVReturnInvalidSize},
        {"overflowing height", 16, SIZE_MAX / 2, kCVPixelFormatType_32ARGB, nullptr,
         kCVReturnInvalidSize},
        {"unknown format", 960, 720, 0x32767579 /* '2vuy' */, nullptr, kCVReturnInvalidPixelFormat},
        {"attributes not a dictionary", 960, 720, kCVPixelFormatType_32ARGB,
         reinterpret_cast<CFDictionaryRef>(number.get()), kCVReturnInvalidPixelBufferAttributes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null pointer that is never dereferenced, so the null check below proves
        // that the failing call cleared it.
        CVPixelBufferRef buffer = reinterpret_cast<CVPixelBufferRef>(&number);
        EXPECT_EQ(CVPixelBufferCreate(nullptr, c.width, c.height, c.format, c.attributes, &buffer),
                  c.expected);
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(CVPixelBufferCreate(nullptr, 960, 720, kCVPixelFormatType_32ARGB, nullptr, nullptr),
              kCVReturnInvalidArgument);
}

TEST(PixelBuffer, AcceptsTheDrawingCompatibilityAttributes) {
    const void* keys[] = {kCVPixelBufferCGImageCompatibilityKey,
                          kCVPixelBufferCGBitmapContextCompatibilityKey};
    const void* values[] = {kCFBooleanTrue, kCFBooleanTrue};
    // The created dictionary belongs to the caller, and adopt takes over that reference without
    // adding another.
    auto attributes = CFRef<CFDictionaryRef>::adopt(
        CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks));
    CFRef<CVPixelBufferRef> buffer;
    EXPECT_EQ(CVPixelBufferCreate(nullptr, 960, 720, kCVPixelFormatType_32ARGB, attributes.get(),
                                  buffer.out()),
              kCVReturnSuccess);
    EXPECT_EQ(CFGetTypeID(buffer.get()), CVPixelBufferGetTypeID());
    EXPECT_NE(CFStringGetLength(kCVPixelBufferCGImageCompatibilityKey), 0);
    // With these key callbacks the dictionary compares keys by content, so two equal keys could
    // not hold separate entries.
    EXPECT_FALSE(CFEqual(kCVPixelBufferCGImageCompatibilityKey,
                         kCVPixelBufferCGBitmapContextCompatibilityKey));
}

// Locks are counted, not held as a single flag: two locks allow exactly two unlocks, and the third
// fails. The refused unlock at the start must leave the count at 0. If it went to -1, two locks
// would bring it only to 1 and the second unlock would fail.
TEST(PixelBuffer, UnlockNeedsAMatchingLock) {
    auto buffer = makeBuffer(4, 4, kCVPixelFormatType_32ARGB);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer.get(), 0), kCVReturnError);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer.get(), 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(buffer.get(), kCVPixelBufferLock_ReadOnly),
              kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer.get(), kCVPixelBufferLock_ReadOnly),
              kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer.get(), 0), kCVReturnSuccess);
    EXPECT_EQ(CVPixelBufferUnlockBaseAddress(buffer.get(), 0), kCVReturnError);
    EXPECT_EQ(CVPixelBufferLockBaseAddress(nullptr, 0), kCVReturnInvalidArgument);
    EXPECT_EQ(CVPixelBufferGetWidth(nullptr), 0u);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(nullptr), nullptr);
}

}  // namespace
