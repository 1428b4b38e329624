/*
 * Checks the data form of property values: the size announced, the bytes written and who owns a
 * written reference. Number and list cases go through written, which puts guard bytes behind the
 * value, and compare with bytes taken straight from the C++ values. The reference cases write into
 * a plain pointer and compare identity and retain counts, releasing what they received as a client
 * would.
 */
#include "plugin/property_value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes bytesOf(const T& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Gives the value's bytes followed by eight guard bytes of 0xAB. A double yields 16 bytes, of
// which the last eight must still be 0xAB; a write past the announced size shows up there.
Bytes written(const PropertyValue& value) {
    Bytes bytes(value.dataSize() + 8, 0xAB);
    value.writeData(bytes.data());
    return bytes;
}

TEST(PropertyValue, NumbersAndListsAreWrittenAsTheirBytesAndNothingMore) {
    constexpr std::array<double, 5> rates{24, 30, 50, 60, 120};
    Bytes rateBytes;
    // The expected bytes are joined one rate at a time, so they do not depend on the list code
    // under test.
    for (double rate : rates) {
        const Bytes one = bytesOf(rate);
        rateBytes.insert(rateBytes.end(), one.begin(), one.end());
    }
    const struct {
        const char* name;
        PropertyValue value;
        Bytes expected;
    } cases[] = {
        {"signed 32-bit", PropertyValue::int32(-1), bytesOf(int32_t{-1})},
        {"unsigned 32-bit", PropertyValue::uint32(0x76697274), bytesOf(uint32_t{0x76697274})},
        {"double", PropertyValue::float64(29.97), bytesOf(29.97)},
        {"list of doubles", PropertyValue::list(std::span<const double>(rates)), rateBytes},
        {"empty list", PropertyValue::list(std::span<const double>()), Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal on a mismatch, because the slices below use the expected size as an offset into
        // the output.
        ASSERT_EQ(c.value.dataSize(), c.expected.size());
        const Bytes out = written(c.value);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expected.size()), c.expected);
        // The guard bytes behind the value are untouched.
        EXPECT_EQ(Bytes(out.begin() + c.expected.size(), out.end()), Bytes(8, 0xAB));
    }
}

TEST(PropertyValue, TextIsANewStringOwnedByTheReceiver) {
    const PropertyValue value = PropertyValue::text("Lumivar Stream");
    ASSERT_EQ(value.dataSize(), sizeof(CFStringRef));
    CFStringRef first = nullptr;
    CFStringRef second = nullptr;
    value.writeData(&first);
    // The second write happens while the first string is still held, so equal pointers could only
    // mean a shared string.
    value.writeData(&second);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(CFStringGetCStringPtr(first, kCFStringEncodingUTF8), "Lumivar Stream");
    // A count of one shows that the receiver holds the sole reference and that one release is
    // enough.
    EXPECT_EQ(CFGetRetainCount(first), 1);
    CFRelease(first);
    CFRelease(second);
}

TEST(PropertyValue, ReferencesAreRetainedOnceForEachReceiver) {
    const int32_t one = 1;
    const auto number =
        CFRef<CFTypeRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &one));
    const void* elements[] = {number.get()};
    const auto array = CFRef<CFArrayRef>::adopt(
        CFArrayCreate(kCFAllocatorDefault, elements, 1, &kCFTypeArrayCallBacks));
    // Kept in a CFRef for the whole test, so the raw pointer in the table below stays valid.
    CFRef<CMFormatDescriptionRef> description;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCFAllocatorDefault, 0x34323076, 640, 480, nullptr,
                                             description.out()),
              noErr);

    const struct {
        const char* name;
        PropertyValue value;
        CFTypeRef object;
    } cases[] = {
        {"format description", PropertyValue::formatDescription(description), description.get()},
        {"array", PropertyValue::array(array), array.get()},
        {"wrapper", PropertyValue::wrapper({CFRef<CFTypeRef>::retain(number.get())}), number.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.value.dataSize(), sizeof(CFTypeRef));
        // Measured for each case, not assumed, since the array and the wrapper already hold
        // references to the same number.
        const CFIndex before = CFGetRetainCount(c.object);
        CFTypeRef out = nullptr;
        c.value.writeData(&out);
        EXPECT_EQ(out, c.object);
        EXPECT_EQ(CFGetRetainCount(c.object), before + 1);
        // Gives back the receiver's reference, the one the count above has just shown.
        CFRelease(out);
    }
}

TEST(PropertyValue, AnEmptyReferenceIsWrittenAsNull) {
    const PropertyValue value = PropertyValue::formatDescription({});
    // Starts as a non-null pattern, so that a writeData that wrote nothing would fail the check.
    CFTypeRef out = reinterpret_cast<CFTypeRef>(0x1);
    value.writeData(&out);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace lumivar
