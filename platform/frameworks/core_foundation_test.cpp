#include "platform/frameworks/core_foundation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/frameworks/cf_ref.h"

using lumivar::CFRef;

namespace {

CFRef<CFStringRef> string(const char* text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

TEST(CoreFoundation, ReleasingTheLastReferenceOfAnArrayReleasesItsValues) {
    auto value = string("lens");
    ASSERT_EQ(CFGetRetainCount(value.get()), 1);
    const void* values[] = {value.get()};
    {
        auto array =
            CFRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks));
        EXPECT_EQ(CFGetRetainCount(value.get()), 2);
        EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 0), value.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 1), nullptr);
    }
    EXPECT_EQ(CFGetRetainCount(value.get()), 1);
}

TEST(CoreFoundation, ArraysWithoutCallbacksHoldRawPointers) {
    int raw = 7;
    const void* values[] = {&raw};
    auto array = CFRef<CFArrayRef>::adopt(CFArrayCreate(nullptr, values, 1, nullptr));
    EXPECT_EQ(CFArrayGetCount(array.get()), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 0), &raw);
}

TEST(CoreFoundation, DictionaryKeysCompareByContentAndReplacingReleasesTheOldValue) {
    auto dictionary = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto first = string("first");
    auto second = string("second");
    CFDictionarySetValue(dictionary.get(), string("key").get(), first.get());
    EXPECT_EQ(CFGetRetainCount(first.get()), 2);
    CFDictionarySetValue(dictionary.get(), string("key").get(), second.get());
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    EXPECT_EQ(CFDictionaryGetCount(dictionary.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(dictionary.get(), string("key").get()), second.get());
    EXPECT_EQ(CFDictionaryGetValue(dictionary.get(), string("other").get()), nullptr);
}

TEST(CoreFoundation, EqualityFollowsContentPerType) {
    int32_t three = 3;
    double threeReal = 3.0;
    auto a = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &three));
    auto b = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &threeReal));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_TRUE(CFEqual(string("x").get(), string("x").get()));
    EXPECT_FALSE(CFEqual(string("x").get(), string("y").get()));
    EXPECT_FALSE(CFEqual(string("3").get(), a.get()));
    EXPECT_FALSE(CFEqual(nullptr, a.get()));
}

TEST(CoreFoundation, NumbersConvertOnlyWhenTheValueFits) {
    int64_t big = int64_t{1} << 40;
    auto n = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
    int32_t small = 0;
    EXPECT_FALSE(CFNumberGetValue(n.get(), kCFNumberSInt32Type, &small));
    double real = 0;
    EXPECT_TRUE(CFNumberGetValue(n.get(), kCFNumberDoubleType, &real));
    EXPECT_EQ(real, 1099511627776.0);
    double half = 2.5;
    auto h = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &half));
    EXPECT_FALSE(CFNumberGetValue(h.get(), kCFNumberSInt32Type, &small));
    EXPECT_TRUE(CFNumberIsFloatType(h.get()));
}

TEST(CoreFoundation, BooleansAreSingletonsThatReleaseNeverFrees) {
    CFRelease(kCFBooleanTrue);
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

TEST(CoreFoundation, StringsRejectMalformedUTF8AndReportTheirText) {
    const uint8_t bad[] = {'a', 0xC3};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, bad, 2, kCFStringEncodingUTF8, false), nullptr);
    auto s = string("Grüße");
    EXPECT_EQ(CFStringGetLength(s.get()), 7);
    char small[4];
    EXPECT_FALSE(CFStringGetCString(s.get(), small, sizeof small, kCFStringEncodingUTF8));
    char fits[8];
    ASSERT_TRUE(CFStringGetCString(s.get(), fits, sizeof fits, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(fits), "Grüße");
}

TEST(CoreFoundation, CallsOnTheWrongTypeOrNullAreHarmless) {
    auto s = string("not an array");
    EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(s.get())), 0);
    EXPECT_EQ(CFDataGetBytePtr(reinterpret_cast<CFDataRef>(s.get())), nullptr);
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
}

TEST(CoreFoundation, CountsStayExactWhenManyThreadsRetainAndRelease) {
    auto s = string("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CFRelease(CFRetain(s.get()));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(CFGetRetainCount(s.get()), 1);
}

}  // namespace
