// Simple queues: a fixed-capacity first-in first-out ring of raw pointers, the hand-over point
// between a producer and a consumer on different threads. The queue never retains or releases
// its elements: whoever enqueues decides who frees what it put in, also when a reset or the
// queue's last release forgets entries.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueCMSimpleQueue* CMSimpleQueueRef;

enum {
    kCMSimpleQueueError_AllocationFailed = -12770,
    kCMSimpleQueueError_RequiredParameterMissing = -12771,
    kCMSimpleQueueError_ParameterOutOfRange = -12772,
    kCMSimpleQueueError_QueueIsFull = -12773,
};

// The largest capacity a queue accepts; larger ones are out of range.
enum { kCMSimpleQueueMaximumCapacity = 1 << 20 };

LUMIVAR_PLATFORM_API CFTypeID CMSimpleQueueGetTypeID(void);

// A new empty queue of capacity elements (1 to kCMSimpleQueueMaximumCapacity). The caller owns it.
LUMIVAR_PLATFORM_API OSStatus CMSimpleQueueCreate(CFAllocatorRef allocator, int32_t capacity,
                                                  CMSimpleQueueRef* queueOut);

// Appends element (not NULL, since NULL is what an empty queue dequeues); a full queue is left
// unchanged and gives kCMSimpleQueueError_QueueIsFull.
LUMIVAR_PLATFORM_API OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element);

// Removes and returns the oldest element; NULL when the queue is empty (or NULL).
LUMIVAR_PLATFORM_API const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue);

// The oldest element without removing it; NULL when empty.
LUMIVAR_PLATFORM_API const void* CMSimpleQueueGetHead(CMSimpleQueueRef queue);

// Forgets every element without releasing any.
LUMIVAR_PLATFORM_API OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue);

// 0 for a NULL queue.
LUMIVAR_PLATFORM_API int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue);
LUMIVAR_PLATFORM_API int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue);

LUMIVAR_EXTERN_C_END
