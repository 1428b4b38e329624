// Media times: a rational time value / timescale with validity flags, the invalid time, and the
// per-sample timing record (duration, presentation and decode time) of sample buffers.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef int64_t CMTimeValue;
typedef int32_t CMTimeScale;
typedef int64_t CMTimeEpoch;
typedef uint32_t CMTimeFlags;

enum { kCMTimeFlags_Valid = 1u << 0 };

typedef struct {
    CMTimeValue value;
    CMTimeScale timescale;
    CMTimeFlags flags;
    CMTimeEpoch epoch;
} CMTime;

typedef struct {
    CMTime duration;
    CMTime presentationTimeStamp;
    CMTime decodeTimeStamp;
} CMSampleTimingInfo;

// All fields zero: not a time.
LUMIVAR_PLATFORM_API extern const CMTime kCMTimeInvalid;

// value / timescale seconds, valid, epoch 0; a timescale of 0 or below gives kCMTimeInvalid.
LUMIVAR_PLATFORM_API CMTime CMTimeMake(int64_t value, int32_t timescale);

LUMIVAR_EXTERN_C_END
