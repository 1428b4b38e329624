// Sample buffers that carry one uncompressed picture (a pixel buffer) in place of coded bytes,
// as a camera stream delivers them. Read them with the sample buffer accessors;
// CMSampleBufferGetImageBuffer gives the picture.
#pragma once

#include "platform/frameworks/pixel_buffer.h"
#include "platform/frameworks/sample_buffer.h"

LUMIVAR_EXTERN_C_BEGIN

// Besides noErr and kCMPlatformParamErr: the description does not fit the picture.
enum { kCMSampleBufferError_InvalidMediaFormat = -12743 };

// One sample holding imageBuffer (retained) with formatDescription (retained), which must match
// it (CMVideoFormatDescriptionMatchesImageBuffer), and the timing (copied). The caller owns the
// result. NULL arguments, or an imageBuffer that is not a pixel buffer, are kCMPlatformParamErr.
LUMIVAR_PLATFORM_API OSStatus CMIOSampleBufferCreateForImageBuffer(
    CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
    CMFormatDescriptionRef formatDescription, const CMSampleTimingInfo* sampleTiming,
    uint64_t sequenceNumber, uint32_t discontinuityFlags, CMSampleBufferRef* sBufOut);

LUMIVAR_EXTERN_C_END
