/*
 * Makes 32-bit ARGB pixel buffers with Core Video and paints them opaque black with Core Graphics.
 * createBlackPicture takes its buffer from createPixelBuffer and passes it to paintBlack, which
 * draws straight into the buffer's memory through a bitmap context, so no pixels are copied.
 */
#include "plugin/black_picture.h"

#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/core_graphics.h"
#include "plugin/plugin_log.h"

namespace lumivar {
namespace {

constexpr const char* kCreateFunction = "create(size:)";
// Alpha first and premultiplied, 32-bit big-endian: memory order A, R, G, B.
constexpr CGBitmapInfo kARGBBitmapInfo = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Big;

// Asks for a buffer that Core Graphics can use both as an image and as a bitmap context;
// paintBlack relies on the second. The type callbacks make the dictionary retain its entries, so
// the local arrays may go.
CFRef<CFDictionaryRef> drawableAttributes() {
    const void* keys[] = {kCVPixelBufferCGImageCompatibilityKey,
                          kCVPixelBufferCGBitmapContextCompatibilityKey};
    const void* values[] = {kCFBooleanTrue, kCFBooleanTrue};
    return CFRef<CFDictionaryRef>::adopt(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                                            &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks));
}

void paintBlack(CVPixelBufferRef buffer, int32_t width, int32_t height) {
    // The CPU may use the base address only between lock and unlock, so the address is fetched
    // after this and the drawing is done before the unlock.
    if (CVPixelBufferLockBaseAddress(buffer, 0) != kCVReturnSuccess) {
        return;
    }
    const auto space = CFRef<CGColorSpaceRef>::adopt(CGColorSpaceCreateDeviceRGB());
    // The row length comes from the buffer because rows may be padded. A width of 10 needs 40
    // bytes, but if the rows are 64 bytes apart, a context told 40 would write to the wrong
    // places.
    const auto context = CFRef<CGContextRef>::adopt(
        CGBitmapContextCreate(CVPixelBufferGetBaseAddress(buffer), static_cast<size_t>(width),
                              static_cast<size_t>(height), 8, CVPixelBufferGetBytesPerRow(buffer),
                              space.get(), kARGBBitmapInfo));
    // Alpha is 1, so each pixel becomes the bytes FF 00 00 00. Zeroed memory would be black too,
    // but transparent.
    const auto black = CFRef<CGColorRef>::adopt(CGColorCreateGenericRGB(0, 0, 0, 1));
    if (context && black) {
        CGContextSetFillColorWithColor(context.get(), black.get());
        CGContextFillRect(context.get(), CGRectMake(0, 0, width, height));
    }
    (void)CVPixelBufferUnlockBaseAddress(buffer, 0);
}

}  // namespace

CFRef<CVPixelBufferRef> createPixelBuffer(int32_t width, int32_t height) {
    // Negative sizes would turn into huge unsigned ones; the platform rejects 0 as it should.
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    // A request for 1280 by -1 thus asks for 1280 by 0, not for a height near the largest size_t.
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    const auto attributes = drawableAttributes();
    CFRef<CVPixelBufferRef> buffer;
    const CVReturn status = CVPixelBufferCreate(
        kCFAllocatorSystemDefault, w, h, kCVPixelFormatType_32ARGB, attributes.get(), buffer.out());
    if (status != kCVReturnSuccess) {
        pluginLog("CVPixelBufferCreate error: " + statusText(status), kCreateFunction);
        return {};
    }
    return buffer;
}

CFRef<CVPixelBufferRef> createBlackPicture(int32_t width, int32_t height) {
    auto buffer = createPixelBuffer(width, height);
    // An empty reference passes through unpainted; createPixelBuffer has already logged the
    // reason.
    if (buffer) {
        paintBlack(buffer.get(), width, height);
    }
    return buffer;
}

}  // namespace lumivar
