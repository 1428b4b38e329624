#include "platform/frameworks/simple_queue.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/frameworks/internal/object.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

// A ring behind one small mutex: every call holds it for a few instructions, so producer and
// consumer never wait for each other in any way that matters.
struct OpaqueCMSimpleQueue final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kSimpleQueueTypeID;

    explicit OpaqueCMSimpleQueue(std::vector<const void*> storage)
        : Object(kTypeID), slots(std::move(storage)) {}

    std::mutex mutex;
    std::vector<const void*> slots;  // capacity entries
    size_t head = 0;                 // index of the oldest element
    size_t count = 0;
};

namespace {

OpaqueCMSimpleQueue* queueOf(CMSimpleQueueRef queue) {
    return as<OpaqueCMSimpleQueue>(queue);
}

}  // namespace

CFTypeID CMSimpleQueueGetTypeID(void) {
    return OpaqueCMSimpleQueue::kTypeID;
}

OSStatus CMSimpleQueueCreate(CFAllocatorRef /*allocator*/, int32_t capacity,
                             CMSimpleQueueRef* queueOut) {
    if (queueOut == nullptr) {
        return kCMSimpleQueueError_RequiredParameterMissing;
    }
    *queueOut = nullptr;
    if (capacity <= 0 || capacity > kCMSimpleQueueMaximumCapacity) {
        return kCMSimpleQueueError_ParameterOutOfRange;
    }
    try {
        std::vector<const void*> storage(static_cast<size_t>(capacity), nullptr);
        auto* queue = make<OpaqueCMSimpleQueue>(std::move(storage));
        if (queue == nullptr) {
            return kCMSimpleQueueError_AllocationFailed;
        }
        *queueOut = toRef<CMSimpleQueueRef>(queue);
        return noErr;
    } catch (...) {
        return kCMSimpleQueueError_AllocationFailed;
    }
}

OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element) {
    auto* q = queueOf(queue);
    if (q == nullptr || element == nullptr) {
        return kCMSimpleQueueError_RequiredParameterMissing;
    }
    std::lock_guard lock(q->mutex);
    if (q->count == q->slots.size()) {
        return kCMSimpleQueueError_QueueIsFull;
    }
    q->slots[(q->head + q->count) % q->slots.size()] = element;
    ++q->count;
    return noErr;
}

const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue) {
    auto* q = queueOf(queue);
    if (q == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(q->mutex);
    if (q->count == 0) {
        return nullptr;
    }
    const void* element = q->slots[q->head];
    q->slots[q->head] = nullptr;
    q->head = (q->head + 1) % q->slots.size();
    --q->count;
    return element;
}

const void* CMSimpleQueueGetHead(CMSimpleQueueRef queue) {
    auto* q = queueOf(queue);
    if (q == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(q->mutex);
    return q->count == 0 ? nullptr : q->slots[q->head];
}

OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue) {
    auto* q = queueOf(queue);
    if (q == nullptr) {
        return kCMSimpleQueueError_RequiredParameterMissing;
    }
    std::lock_guard lock(q->mutex);
    std::fill(q->slots.begin(), q->slots.end(), nullptr);
    q->head = 0;
    q->count = 0;
    return noErr;
}

int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue) {
    auto* q = queueOf(queue);
    return q == nullptr ? 0 : static_cast<int32_t>(q->slots.size());
}

int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue) {
    auto* q = queueOf(queue);
    if (q == nullptr) {
        return 0;
    }
    std::lock_guard lock(q->mutex);
    return static_cast<int32_t>(q->count);
}
