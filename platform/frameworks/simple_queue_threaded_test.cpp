#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/simple_queue.h"

using lumivar::CFRef;

namespace {

constexpr uintptr_t kItems = 20000;

const void* item(uintptr_t n) {
    return reinterpret_cast<const void*>(n);
}

// The consumer takes everything until it has seen the last item; what it saw must be in order,
// without repeats and without values that were never put in.
std::vector<uintptr_t> consumeUntilLast(CMSimpleQueueRef queue) {
    std::vector<uintptr_t> seen;
    for (;;) {
        const void* next = CMSimpleQueueDequeue(queue);
        if (next == nullptr) {
            std::this_thread::yield();
            continue;
        }
        seen.push_back(reinterpret_cast<uintptr_t>(next));
        if (seen.back() == kItems) {
            return seen;
        }
    }
}

void expectIncreasingWithinRange(const std::vector<uintptr_t>& seen) {
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_GE(seen[i], 1u);
        ASSERT_LE(seen[i], kItems);
        if (i > 0) {
            ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
        }
    }
}

TEST(SimpleQueueThreads, AProducerThatWaitsForRoomHandsOverEveryItemInOrder) {
    CFRef<CMSimpleQueueRef> queue;
    ASSERT_EQ(CMSimpleQueueCreate(nullptr, 15, queue.out()), noErr);
    std::thread producer([&] {
        for (uintptr_t n = 1; n <= kItems; ++n) {
            while (CMSimpleQueueEnqueue(queue.get(), item(n)) == kCMSimpleQueueError_QueueIsFull) {
                std::this_thread::yield();
            }
        }
    });
    const std::vector<uintptr_t> seen = consumeUntilLast(queue.get());
    producer.join();
    ASSERT_EQ(seen.size(), kItems);
    expectIncreasingWithinRange(seen);
}

// The camera stream's way: when the client falls behind, the producer empties the queue and
// goes on. Items may be lost, but never repeated, reordered or invented.
TEST(SimpleQueueThreads, AProducerThatResetsWhenFullNeverCorruptsTheConsumersView) {
    CFRef<CMSimpleQueueRef> queue;
    ASSERT_EQ(CMSimpleQueueCreate(nullptr, 15, queue.out()), noErr);
    std::thread producer([&] {
        for (uintptr_t n = 1; n <= kItems; ++n) {
            if (CMSimpleQueueGetCount(queue.get()) >= CMSimpleQueueGetCapacity(queue.get())) {
                EXPECT_EQ(CMSimpleQueueReset(queue.get()), noErr);
            }
            // The consumer only removes, so after a reset there is always room.
            EXPECT_EQ(CMSimpleQueueEnqueue(queue.get(), item(n)), noErr);
        }
    });
    const std::vector<uintptr_t> seen = consumeUntilLast(queue.get());
    producer.join();
    expectIncreasingWithinRange(seen);
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), 0);
}

}  // namespace
