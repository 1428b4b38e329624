// Sample buffers: one or more timed media samples in a block buffer, with their format
// description, per-sample timing and sizes, the camera stream's sequence number and
// discontinuity flags, an image buffer slot, and per-sample attachments made on demand.
#pragma once

#include "platform/frameworks/block_buffer.h"
#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cm_time.h"
#include "platform/frameworks/format_description.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueCMSampleBuffer* CMSampleBufferRef;
typedef CFIndex CMItemCount;
typedef CFIndex CMItemIndex;

enum { kCMIOSampleBufferNoDiscontinuities = 0 };

// Status codes besides noErr and kCMPlatformParamErr (-50, a bad argument).
enum {
    kCMSampleBufferError_AllocationFailed = -12730,
    kCMSampleBufferError_SampleIndexOutOfRange = -12734,
    kCMSampleBufferError_BufferHasNoSampleTimingInfo = -12736,
};

// Keys of the per-sample attachment dictionaries.
LUMIVAR_PLATFORM_API extern const CFStringRef kCMSampleAttachmentKey_DisplayImmediately;
LUMIVAR_PLATFORM_API extern const CFStringRef kCMSampleAttachmentKey_NotSync;

LUMIVAR_PLATFORM_API CFTypeID CMSampleBufferGetTypeID(void);

// numSamples samples in dataBuffer (retained). formatDescription (may be NULL) is retained.
// Timing and size entries number 0, 1 (one entry for every sample) or numSamples; the arrays are
// copied. The sample sizes may not add up to more than the data buffer holds.
LUMIVAR_PLATFORM_API OSStatus CMIOSampleBufferCreate(
    CFAllocatorRef allocator, CMBlockBufferRef dataBuffer, CMFormatDescriptionRef formatDescription,
    uint32_t numSamples, uint32_t numSampleTimingEntries,
    const CMSampleTimingInfo* sampleTimingArray, uint32_t numSampleSizeEntries,
    const size_t* sampleSizeArray, uint64_t sequenceNumber, uint32_t discontinuityFlags,
    CMSampleBufferRef* sBufOut);

// Getters do not retain for the caller; NULL, 0 or kCMTimeInvalid for NULL or another type.
LUMIVAR_PLATFORM_API CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf);
LUMIVAR_PLATFORM_API CMFormatDescriptionRef
CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf);
// The image buffer of a buffer made for an image; NULL for compressed samples.
LUMIVAR_PLATFORM_API CFTypeRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf);
LUMIVAR_PLATFORM_API CMItemCount CMSampleBufferGetNumSamples(CMSampleBufferRef sbuf);
// Of the first sample; kCMTimeInvalid without timing.
LUMIVAR_PLATFORM_API CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf);
LUMIVAR_PLATFORM_API CMTime CMSampleBufferGetDecodeTimeStamp(CMSampleBufferRef sbuf);
// Sum over all samples; kCMTimeInvalid without timing or when the durations do not share one
// timescale.
LUMIVAR_PLATFORM_API CMTime CMSampleBufferGetDuration(CMSampleBufferRef sbuf);
// The timing of one sample; with a single entry, sample i starts i durations after the first.
LUMIVAR_PLATFORM_API OSStatus CMSampleBufferGetSampleTimingInfo(CMSampleBufferRef sbuf,
                                                                CMItemIndex sampleIndex,
                                                                CMSampleTimingInfo* timingInfoOut);
// 0 without size entries or for an index out of range.
LUMIVAR_PLATFORM_API size_t CMSampleBufferGetSampleSize(CMSampleBufferRef sbuf,
                                                        CMItemIndex sampleIndex);
LUMIVAR_PLATFORM_API size_t CMSampleBufferGetTotalSampleSize(CMSampleBufferRef sbuf);
LUMIVAR_PLATFORM_API uint64_t CMIOSampleBufferGetSequenceNumber(CMSampleBufferRef sbuf);
LUMIVAR_PLATFORM_API uint32_t CMIOSampleBufferGetDiscontinuityFlags(CMSampleBufferRef sbuf);

// One mutable dictionary per sample, owned by the sample buffer (not retained for the caller).
// Without createIfNecessary, NULL until someone has asked for it to be made. Safe to call from
// several threads: all callers get the same array.
LUMIVAR_PLATFORM_API CFArrayRef CMSampleBufferGetSampleAttachmentsArray(CMSampleBufferRef sbuf,
                                                                        Boolean createIfNecessary);

LUMIVAR_EXTERN_C_END
