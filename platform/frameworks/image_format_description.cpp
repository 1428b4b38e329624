/*
 * Derives a video format description from a pixel buffer, and tells whether an existing
 * description fits one. Both entry points put the image through the same type test before they
 * read its pixel format and size, and both take the size from one helper, so a description made
 * here matches the buffer it came from. Nothing is kept between calls.
 */
#include "platform/frameworks/image_format_description.h"

#include "platform/frameworks/internal/format_description.h"

namespace {

bool isPixelBuffer(CVImageBufferRef buffer) {
    return buffer != nullptr && CFGetTypeID(buffer) == CVPixelBufferGetTypeID();
}

// Pixel buffers are at most kCVPixelBufferMaximumDimension wide and high, so the sizes fit.
CMVideoDimensions dimensionsOf(CVImageBufferRef buffer) {
    return {static_cast<int32_t>(CVPixelBufferGetWidth(buffer)),
            static_cast<int32_t>(CVPixelBufferGetHeight(buffer))};
}

}  // namespace

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(
    CFAllocatorRef /*allocator*/, CVImageBufferRef imageBuffer,
    CMVideoFormatDescriptionRef* formatDescriptionOut) {
    if (formatDescriptionOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *formatDescriptionOut = nullptr;
    // Without this test the getters below would answer 0 for a foreign object, and the result
    // would be a description with codec 0 and size 0 x 0.
    if (!isPixelBuffer(imageBuffer)) {
        return kCMPlatformParamErr;
    }
    CMFormatDescriptionRef description = lumivar::platform::makeVideoFormatDescription(
        CVPixelBufferGetPixelFormatType(imageBuffer), dimensionsOf(imageBuffer), nullptr);
    if (description == nullptr) {
        return kCMFormatDescriptionError_AllocationFailed;
    }
    *formatDescriptionOut = description;
    return noErr;
}

Boolean CMVideoFormatDescriptionMatchesImageBuffer(CMVideoFormatDescriptionRef videoDesc,
                                                   CVImageBufferRef imageBuffer) {
    if (!isPixelBuffer(imageBuffer) ||
        CMFormatDescriptionGetMediaType(videoDesc) != kCMMediaType_Video) {
        return 0;
    }
    // The comparison is exact: a 960 x 720 description does not match a 1920 x 1080 buffer of the
    // same pixel format.
    const CMVideoDimensions described = CMVideoFormatDescriptionGetDimensions(videoDesc);
    const CMVideoDimensions actual = dimensionsOf(imageBuffer);
    return CMFormatDescriptionGetMediaSubType(videoDesc) ==
               CVPixelBufferGetPixelFormatType(imageBuffer) &&
           described.width == actual.width && described.height == actual.height;
}
