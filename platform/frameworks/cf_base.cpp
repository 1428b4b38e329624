/*
 * Implements the allocators and the calls that work on a platform object of whatever type. The
 * object calls check for null, then reach the Object base through object, which does the counting,
 * comparing or hashing. An allocator is just a flag: memory goes through malloc and free, or is
 * not touched.
 */
#include "platform/frameworks/cf_base.h"

#include <cstdlib>

#include "platform/frameworks/internal/object.h"

using lumivar::platform::object;

struct OpaqueCFAllocator {
    bool allocates;
};

namespace {
const OpaqueCFAllocator kMallocAllocator{true};
const OpaqueCFAllocator kNullAllocator{false};
}  // namespace

const CFAllocatorRef kCFAllocatorSystemDefault = &kMallocAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &kMallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &kNullAllocator;

void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, uint64_t /*hint*/) {
    if (size <= 0 || (allocator != nullptr && !allocator->allocates)) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(size));
}

void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr) {
    // Must be given the allocator the memory came from; kCFAllocatorNull leaves ptr alone because
    // its owner is elsewhere.
    if (allocator != nullptr && !allocator->allocates) {
        return;
    }
    std::free(ptr);
}

CFTypeRef CFRetain(CFTypeRef ref) {
    if (ref != nullptr) {
        object(ref)->retain();
    }
    return ref;
}

void CFRelease(CFTypeRef ref) {
    if (ref != nullptr) {
        object(ref)->release();
    }
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
    return ref == nullptr ? 0 : object(ref)->retainCount();
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    return ref == nullptr ? 0 : object(ref)->typeID();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr || object(a)->typeID() != object(b)->typeID()) {
        return false;
    }
    // The type check above is a precondition here, since equals overrides cast the other object to
    // their own class unchecked.
    return object(a)->equals(*object(b));
}

CFHashCode CFHash(CFTypeRef ref) {
    return ref == nullptr ? 0 : object(ref)->hash();
}
