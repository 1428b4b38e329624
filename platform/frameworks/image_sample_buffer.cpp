/*
 * Wraps one pixel buffer, its format description and its timing in a new sample buffer object.
 * Arguments are checked first, then the description is compared with the picture, and only then is
 * the object made and filled. The out-pointer is cleared early and set last, so a failing call
 * leaves NULL there.
 */
#include "platform/frameworks/image_sample_buffer.h"

#include "platform/frameworks/image_format_description.h"
#include "platform/frameworks/internal/sample_buffer.h"

using lumivar::CFRef;
using lumivar::platform::make;
using lumivar::platform::toRef;

OSStatus CMIOSampleBufferCreateForImageBuffer(CFAllocatorRef /*allocator*/,
                                              CVImageBufferRef imageBuffer,
                                              CMFormatDescriptionRef formatDescription,
                                              const CMSampleTimingInfo* sampleTiming,
                                              uint64_t sequenceNumber, uint32_t discontinuityFlags,
                                              CMSampleBufferRef* sBufOut) {
    if (sBufOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *sBufOut = nullptr;
    if (imageBuffer == nullptr || CFGetTypeID(imageBuffer) != CVPixelBufferGetTypeID() ||
        formatDescription == nullptr ||
        CFGetTypeID(formatDescription) != CMFormatDescriptionGetTypeID() ||
        sampleTiming == nullptr) {
        return kCMPlatformParamErr;
    }
    if (!CMVideoFormatDescriptionMatchesImageBuffer(formatDescription, imageBuffer)) {
        return kCMSampleBufferError_InvalidMediaFormat;
    }
    OpaqueCMSampleBuffer* self = make<OpaqueCMSampleBuffer>();
    if (self == nullptr) {
        return kCMSampleBufferError_AllocationFailed;
    }
    try {
        // The range covers exactly one entry. Growing the vector can throw, and an exception must
        // not leave this C function.
        self->timing.assign(sampleTiming, sampleTiming + 1);
    } catch (...) {
        // The new object has a count of 1, so this release destroys it.
        CFRelease(toRef<CFTypeRef>(self));
        return kCMSampleBufferError_AllocationFailed;
    }
    // References are taken after the last step that can fail, so the error paths above have none
    // to give back.
    self->imageBuffer = CFRef<CFTypeRef>::retain(imageBuffer);
    self->formatDescription = CFRef<CMFormatDescriptionRef>::retain(formatDescription);
    self->numSamples = 1;
    self->sequenceNumber = sequenceNumber;
    self->discontinuityFlags = discontinuityFlags;
    *sBufOut = toRef<CMSampleBufferRef>(self);
    return noErr;
}
