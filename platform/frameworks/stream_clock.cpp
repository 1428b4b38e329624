#include "platform/frameworks/stream_clock.h"

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/internal/object.h"

using lumivar::CFRef;
using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

namespace {

struct StreamClock final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kClockTypeID;

    StreamClock(CFStringRef clockName, const void* source, CMTime interval, uint32_t events,
                uint32_t averages)
        : Object(kTypeID),
          name(CFRef<CFStringRef>::retain(clockName)),
          sourceIdentifier(source),
          getTimeCallMinimumInterval(interval),
          numberOfEventsForRateSmoothing(events),
          numberOfAveragesForRateSmoothing(averages) {}

    const CFRef<CFStringRef> name;
    const void* const sourceIdentifier;
    const CMTime getTimeCallMinimumInterval;
    const uint32_t numberOfEventsForRateSmoothing;
    const uint32_t numberOfAveragesForRateSmoothing;
};

}  // namespace

CFTypeID CMIOStreamClockGetTypeID(void) {
    return StreamClock::kTypeID;
}

OSStatus CMIOStreamClockCreate(CFAllocatorRef /*allocator*/, CFStringRef clockName,
                               const void* sourceIdentifier, CMTime getTimeCallMinimumInterval,
                               uint32_t numberOfEventsForRateSmoothing,
                               uint32_t numberOfAveragesForRateSmoothing, CFTypeRef* clockOut) {
    if (clockOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *clockOut = nullptr;
    auto* clock =
        make<StreamClock>(clockName, sourceIdentifier, getTimeCallMinimumInterval,
                          numberOfEventsForRateSmoothing, numberOfAveragesForRateSmoothing);
    if (clock == nullptr) {
        return kCMPlatformParamErr;
    }
    *clockOut = toRef<CFTypeRef>(clock);
    return noErr;
}

OSStatus CMIOStreamClockPostTimingEvent(CMTime /*eventTime*/, uint64_t /*hostTime*/,
                                        Boolean /*resynchronize*/, CFTypeRef clock) {
    return as<StreamClock>(clock) == nullptr ? kCMPlatformParamErr : noErr;
}

OSStatus CMIOStreamClockInvalidate(CFTypeRef clock) {
    return as<StreamClock>(clock) == nullptr ? kCMPlatformParamErr : noErr;
}

OSStatus lumivarStreamClockGetParameters(CFTypeRef clock,
                                         LumivarStreamClockParameters* parametersOut) {
    const auto* c = as<StreamClock>(clock);
    if (c == nullptr || parametersOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *parametersOut = LumivarStreamClockParameters{
        c->name.get(), c->sourceIdentifier, c->getTimeCallMinimumInterval,
        c->numberOfEventsForRateSmoothing, c->numberOfAveragesForRateSmoothing};
    return noErr;
}
