// Stream clocks: the clock object a camera stream hands to its clients. It keeps the parameters
// it was made with; it keeps no timing history, so posted timing events change nothing.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cm_time.h"

LUMIVAR_EXTERN_C_BEGIN

LUMIVAR_PLATFORM_API CFTypeID CMIOStreamClockGetTypeID(void);

// A new clock; the caller owns it. clockName (may be NULL) is retained; sourceIdentifier is an
// opaque value the clock only remembers (it is not retained). A NULL clockOut is
// kCMPlatformParamErr.
LUMIVAR_PLATFORM_API OSStatus CMIOStreamClockCreate(CFAllocatorRef allocator, CFStringRef clockName,
                                                    const void* sourceIdentifier,
                                                    CMTime getTimeCallMinimumInterval,
                                                    uint32_t numberOfEventsForRateSmoothing,
                                                    uint32_t numberOfAveragesForRateSmoothing,
                                                    CFTypeRef* clockOut);

// Accepted and ignored: the clock does not follow the device's timing. kCMPlatformParamErr when
// clock is not a stream clock.
LUMIVAR_PLATFORM_API OSStatus CMIOStreamClockPostTimingEvent(CMTime eventTime, uint64_t hostTime,
                                                             Boolean resynchronize,
                                                             CFTypeRef clock);
LUMIVAR_PLATFORM_API OSStatus CMIOStreamClockInvalidate(CFTypeRef clock);

// What a clock was made with, for hosts and tests. name is the clock's own (not retained).
typedef struct {
    CFStringRef name;
    const void* sourceIdentifier;
    CMTime getTimeCallMinimumInterval;
    uint32_t numberOfEventsForRateSmoothing;
    uint32_t numberOfAveragesForRateSmoothing;
} LumivarStreamClockParameters;

// kCMPlatformParamErr when clock is not a stream clock or parametersOut is NULL.
LUMIVAR_PLATFORM_API OSStatus
lumivarStreamClockGetParameters(CFTypeRef clock, LumivarStreamClockParameters* parametersOut);

LUMIVAR_EXTERN_C_END
