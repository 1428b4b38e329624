/*
 * Exercises the property calls that Object answers, through a small subclass with one settable
 * number and one fixed rate. Each call looks the selector up in the table that makeProperties
 * supplies, so the tests check what callers get back: sizes, statuses, the count of bytes used and
 * which bytes were touched. Most tests make their own object, and the table-driven size test makes
 * one per case, so a write in one case cannot change what another reads. The last test lets
 * several threads make the first call together, because the table is built on demand.
 */
#include "plugin/object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace lumivar {
namespace {

// The three selectors cover the three outcomes of a lookup: found and settable, found without a
// setter, and not found.
constexpr CMIOObjectPropertySelector kNumber = 0x6E756D62;  // 'numb', settable
constexpr CMIOObjectPropertySelector kRate = 0x72617465;    // 'rate', read-only
constexpr CMIOObjectPropertySelector kAbsent = 0x6E6F6E65;  // 'none'

class TestObject : public Object {
  public:
    CMIOObjectID objectID() const override { return 7; }
    uint32_t number = 5;
    int tablesBuilt = 0;

  protected:
    // The getter and setter capture this, so they work on the live field number and a test can
    // check a write by looking at the field. tablesBuilt counts how often the base class asks for
    // the table.
    PropertyMap makeProperties() override {
        ++tablesBuilt;
        Property settable{[this] { return PropertyValue::uint32(number); },
                          typedSetter<uint32_t>([this](uint32_t value) { number = value; })};
        return {{kNumber, std::move(settable)}, {kRate, fixedProperty(PropertyValue::float64(30))}};
    }
};

CMIOObjectPropertyAddress address(CMIOObjectPropertySelector selector,
                                  CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal,
                                  CMIOObjectPropertyElement element = 0) {
    return {selector, scope, element};
}

TEST(Object, ScopeAndElementAreIgnored) {
    TestObject object;
    const struct {
        const char* name;
        CMIOObjectPropertyScope scope;
        CMIOObjectPropertyElement element;
    } cases[] = {
        {"global, main", kCMIOObjectPropertyScopeGlobal, 0},
        {"input, element 3", kCMIODevicePropertyScopeInput, 3},
        {"wildcards", kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard},
        {"nonsense", 0x12345678, 0x9ABCDEF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = address(kNumber, c.scope, c.element);
        EXPECT_TRUE(object.hasProperty(at));
        EXPECT_TRUE(object.isPropertySettable(at));
        EXPECT_EQ(object.getPropertyDataSize(at), 4u);
        uint32_t value = 0;
        uint32_t used = 0;
        EXPECT_EQ(object.getPropertyData(at, sizeof value, used, &value), noErr);
        EXPECT_EQ(value, 5u);
    }
}

TEST(Object, AnAbsentSelectorHasNoSizeReadsNothingAndIgnoresWrites) {
    TestObject object;
    const auto at = address(kAbsent);
    EXPECT_FALSE(object.hasProperty(at));
    EXPECT_FALSE(object.isPropertySettable(at));
    EXPECT_EQ(object.getPropertyDataSize(at), 0u);
    // Both variables start at values the call should not produce: used must change from 99 to 0,
    // while data must keep its pattern because nothing is copied.
    uint32_t data = 0xDEADBEEF;
    uint32_t used = 99;
    EXPECT_EQ(object.getPropertyData(at, sizeof data, used, &data), noErr);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(data, 0xDEADBEEF);
    EXPECT_EQ(object.setPropertyData(at, sizeof data, &data), noErr);
}

TEST(Object, ReadsAndWritesAreCheckedAgainstTheCallersSize) {
    // The number takes 4 bytes and the rate 8, so a rate read with room for 7 is refused and one
    // with room for 16 reports 8 used.
    const struct {
        const char* name;
        bool write;
        CMIOObjectPropertySelector selector;
        uint32_t dataSize;
        OSStatus status;
        uint32_t used;         // reads
        uint32_t numberAfter;  // the settable property after the call
    } cases[] = {
        {"read into exactly enough", false, kNumber, 4, noErr, 4, 5},
        {"read into more than enough", false, kRate, 16, noErr, 8, 5},
        {"read into too little", false, kRate, 7, kCMIOHardwareBadPropertySizeError, 0, 5},
        {"read into nothing", false, kNumber, 0, kCMIOHardwareBadPropertySizeError, 0, 5},
        {"write one value", true, kNumber, 4, noErr, 0, 0x01020304},
        {"write more than one value", true, kNumber, 12, noErr, 0, 0x01020304},
        {"write too little", true, kNumber, 3, kCMIOHardwareBadPropertySizeError, 0, 5},
        {"write a read-only property", true, kRate, 8, noErr, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestObject object;
        std::vector<uint8_t> buffer(16, 0xAB);
        const uint32_t source = 0x01020304;
        if (c.write) {
            std::memcpy(buffer.data(), &source, sizeof source);
            EXPECT_EQ(object.setPropertyData(address(c.selector), c.dataSize, buffer.data()),
                      c.status);
        } else {
            uint32_t used = 99;
            EXPECT_EQ(object.getPropertyData(address(c.selector), c.dataSize, used, buffer.data()),
                      c.status);
            EXPECT_EQ(used, c.used);
            // Nothing beyond what was used is touched.
            for (size_t i = c.used; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
            }
        }
        EXPECT_EQ(object.number, c.numberAfter);
    }
}

TEST(Object, ASetterReadsUnalignedData) {
    TestObject object;
    // The buffer itself is aligned to 8, so buffer + 1 is certain to be misaligned for a uint32_t.
    alignas(8) uint8_t buffer[8] = {};
    const uint32_t value = 1234;
    std::memcpy(buffer + 1, &value, sizeof value);
    EXPECT_EQ(object.setPropertyData(address(kNumber), 4, buffer + 1), noErr);
    EXPECT_EQ(object.number, 1234u);
}

TEST(Object, ThePropertyTableIsBuiltOnceWhenThreadsAskAtOnce) {
    TestObject object;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The calls race to be the first to need the table.
        threads.emplace_back([&object] { (void)object.hasProperty(address(kNumber)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The counter is a plain int; reading it here is fine because join orders it after the
    // threads' work.
    EXPECT_EQ(object.tablesBuilt, 1);
    EXPECT_EQ(object.properties().size(), 2u);
}

}  // namespace
}  // namespace lumivar
