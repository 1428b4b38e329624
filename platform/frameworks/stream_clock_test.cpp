#include "platform/frameworks/stream_clock.h"

#include <gtest/gtest.h>

#include "platform/frameworks/cf_ref.h"

using lumivar::CFRef;

namespace {

TEST(StreamClock, KeepsWhatItWasMadeWithAndHoldsItsName) {
    auto name = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, "LumivarPlugin clock", kCFStringEncodingUTF8));
    int source = 0;
    CFRef<CFTypeRef> clock;
    ASSERT_EQ(
        CMIOStreamClockCreate(nullptr, name.get(), &source, CMTimeMake(1, 10), 100, 0, clock.out()),
        noErr);
    EXPECT_EQ(CFGetTypeID(clock.get()), CMIOStreamClockGetTypeID());
    EXPECT_EQ(CFGetRetainCount(name.get()), 2);

    LumivarStreamClockParameters parameters{};
    ASSERT_EQ(lumivarStreamClockGetParameters(clock.get(), &parameters), noErr);
    EXPECT_EQ(parameters.name, name.get());
    EXPECT_EQ(parameters.sourceIdentifier, &source);
    EXPECT_EQ(parameters.getTimeCallMinimumInterval.value, 1);
    EXPECT_EQ(parameters.getTimeCallMinimumInterval.timescale, 10);
    EXPECT_EQ(parameters.numberOfEventsForRateSmoothing, 100u);
    EXPECT_EQ(parameters.numberOfAveragesForRateSmoothing, 0u);

    EXPECT_EQ(CMIOStreamClockPostTimingEvent(CMTimeMake(5, 10), 123, 1, clock.get()), noErr);
    EXPECT_EQ(CMIOStreamClockInvalidate(clock.get()), noErr);
    clock.reset();
    EXPECT_EQ(CFGetRetainCount(name.get()), 1);
}

TEST(StreamClock, RejectsMissingOutputsAndObjectsThatAreNotClocks) {
    EXPECT_EQ(CMIOStreamClockCreate(nullptr, nullptr, nullptr, CMTimeMake(1, 10), 1, 1, nullptr),
              kCMPlatformParamErr);
    auto text =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
    LumivarStreamClockParameters parameters{};
    EXPECT_EQ(lumivarStreamClockGetParameters(text.get(), &parameters), kCMPlatformParamErr);
    EXPECT_EQ(lumivarStreamClockGetParameters(nullptr, &parameters), kCMPlatformParamErr);
    EXPECT_EQ(CMIOStreamClockPostTimingEvent(CMTimeMake(0, 1), 0, 0, text.get()),
              kCMPlatformParamErr);

    CFRef<CFTypeRef> unnamed;
    ASSERT_EQ(CMIOStreamClockCreate(nullptr, nullptr, nullptr, kCMTimeInvalid, 0, 0, unnamed.out()),
              noErr);
    EXPECT_EQ(lumivarStreamClockGetParameters(unnamed.get(), nullptr), kCMPlatformParamErr);
    ASSERT_EQ(lumivarStreamClockGetParameters(unnamed.get(), &parameters), noErr);
    EXPECT_EQ(parameters.name, nullptr);
}

}  // namespace
