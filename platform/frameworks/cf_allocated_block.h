// CFAllocatedBlock: owns one block of memory from the default allocator, in the form a block
// buffer can adopt: CMBlockBufferCreateWithMemoryBlock, given kCFAllocatorDefault as the block
// allocator, frees it when the buffer goes. Bytes received into such a block can become a
// sample's data without being copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

struct DefaultAllocatorFree {
    void operator()(uint8_t* block) const { CFAllocatorDeallocate(kCFAllocatorDefault, block); }
};

using CFAllocatedBlock = std::unique_ptr<uint8_t[], DefaultAllocatorFree>;

// size bytes with no particular value, not yet written, so untouched pages cost no memory;
// empty for 0. Throws std::bad_alloc when the allocator refuses.
[[nodiscard]] inline CFAllocatedBlock allocateBlock(size_t size) {
    if (size == 0) {
        return {};
    }
    void* block = CFAllocatorAllocate(kCFAllocatorDefault, static_cast<CFIndex>(size), 0);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return CFAllocatedBlock(static_cast<uint8_t*>(block));
}

}  // namespace lumivar
