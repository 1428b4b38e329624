#include "platform/frameworks/simple_queue.h"

#include <gtest/gtest.h>

#include "platform/frameworks/cf_ref.h"

using lumivar::CFRef;

namespace {

CFRef<CMSimpleQueueRef> makeQueue(int32_t capacity) {
    CFRef<CMSimpleQueueRef> queue;
    EXPECT_EQ(CMSimpleQueueCreate(nullptr, capacity, queue.out()), noErr);
    return queue;
}

TEST(SimpleQueue, CreateRejectsCapacitiesOutOfRange) {
    struct Case {
        const char* name;
        int32_t capacity;
        OSStatus expected;
    };
    const Case cases[] = {
        {"zero", 0, kCMSimpleQueueError_ParameterOutOfRange},
        {"negative", -15, kCMSimpleQueueError_ParameterOutOfRange},
        {"above the maximum", kCMSimpleQueueMaximumCapacity + 1,
         kCMSimpleQueueError_ParameterOutOfRange},
        {"one", 1, noErr},
        {"the maximum", kCMSimpleQueueMaximumCapacity, noErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFRef<CMSimpleQueueRef> queue;
        EXPECT_EQ(CMSimpleQueueCreate(nullptr, c.capacity, queue.out()), c.expected);
        EXPECT_EQ(static_cast<bool>(queue), c.expected == noErr);
    }
    EXPECT_EQ(CMSimpleQueueCreate(nullptr, 15, nullptr),
              kCMSimpleQueueError_RequiredParameterMissing);
}

TEST(SimpleQueue, AFullQueueRefusesMoreAndKeepsWhatItHolds) {
    auto queue = makeQueue(15);
    int items[16];
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), &items[i]), noErr);
    }
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 15);
    EXPECT_EQ(CMSimpleQueueGetCapacity(queue.get()), 15);
    EXPECT_EQ(CMSimpleQueueEnqueue(queue.get(), &items[15]), kCMSimpleQueueError_QueueIsFull);
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(CMSimpleQueueDequeue(queue.get()), &items[i]);
    }
    EXPECT_EQ(CMSimpleQueueDequeue(queue.get()), nullptr);
}

TEST(SimpleQueue, KeepsFirstInFirstOutAcrossTheEndOfTheRing) {
    auto queue = makeQueue(3);
    int items[8];
    ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), &items[0]), noErr);
    ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), &items[1]), noErr);
    for (int i = 2; i < 8; ++i) {
        ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), &items[i]), noErr);
        EXPECT_EQ(CMSimpleQueueGetHead(queue.get()), &items[i - 2]);
        EXPECT_EQ(CMSimpleQueueDequeue(queue.get()), &items[i - 2]);
        EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 2);
    }
}

TEST(SimpleQueue, ResetForgetsEntriesWithoutReleasingThem) {
    auto queue = makeQueue(4);
    auto element = CFRef<CMSimpleQueueRef>();
    ASSERT_EQ(CMSimpleQueueCreate(nullptr, 1, element.out()), noErr);
    ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), element.get()), noErr);
    ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), element.get()), noErr);
    EXPECT_EQ(CFGetRetainCount(element.get()), 1);  // the queue holds raw pointers

    EXPECT_EQ(CMSimpleQueueReset(queue.get()), noErr);
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 0);
    EXPECT_EQ(CMSimpleQueueGetHead(queue.get()), nullptr);
    EXPECT_EQ(CMSimpleQueueDequeue(queue.get()), nullptr);
    EXPECT_EQ(CFGetRetainCount(element.get()), 1);
    EXPECT_EQ(CMSimpleQueueGetCapacity(queue.get()), 4);
    ASSERT_EQ(CMSimpleQueueEnqueue(queue.get(), element.get()), noErr);
    EXPECT_EQ(CMSimpleQueueDequeue(queue.get()), element.get());
}

TEST(SimpleQueue, MissingQueueOrElementIsAnErrorNotACrash) {
    int item = 0;
    EXPECT_EQ(CMSimpleQueueEnqueue(nullptr, &item), kCMSimpleQueueError_RequiredParameterMissing);
    EXPECT_EQ(CMSimpleQueueReset(nullptr), kCMSimpleQueueError_RequiredParameterMissing);
    EXPECT_EQ(CMSimpleQueueDequeue(nullptr), nullptr);
    EXPECT_EQ(CMSimpleQueueGetHead(nullptr), nullptr);
    EXPECT_EQ(CMSimpleQueueGetCount(nullptr), 0);
    EXPECT_EQ(CMSimpleQueueGetCapacity(nullptr), 0);

    auto queue = makeQueue(2);
    EXPECT_EQ(CMSimpleQueueEnqueue(queue.get(), nullptr),
              kCMSimpleQueueError_RequiredParameterMissing);
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 0);
    EXPECT_EQ(CFGetTypeID(queue.get()), CMSimpleQueueGetTypeID());
}

}  // namespace
