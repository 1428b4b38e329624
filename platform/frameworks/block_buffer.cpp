#include "platform/frameworks/block_buffer.h"

#include <cstring>

#include "platform/frameworks/internal/object.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

struct OpaqueCMBlockBuffer final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kBlockBufferTypeID;

    OpaqueCMBlockBuffer(void* memory, size_t memoryLength, CFAllocatorRef allocator,
                        const CMBlockBufferCustomBlockSource* customSource, size_t offset,
                        size_t length)
        : Object(kTypeID),
          block(static_cast<char*>(memory)),
          blockLength(memoryLength),
          blockAllocator(allocator),
          hasSource(customSource != nullptr),
          source(customSource != nullptr ? *customSource : CMBlockBufferCustomBlockSource{}),
          offsetToData(offset),
          dataLength(length) {}

    char* data() const { return block + offsetToData; }

    ~OpaqueCMBlockBuffer() override {
        if (!hasSource) {
            CFAllocatorDeallocate(blockAllocator, block);
        } else if (source.FreeBlock != nullptr) {
            source.FreeBlock(source.refCon, block, blockLength);
        }
    }

    char* const block;
    const size_t blockLength;
    const CFAllocatorRef blockAllocator;
    const bool hasSource;
    const CMBlockBufferCustomBlockSource source;
    const size_t offsetToData;
    const size_t dataLength;
};

namespace {

void* allocateBlock(CFAllocatorRef allocator, const CMBlockBufferCustomBlockSource* source,
                    size_t length) {
    if (source != nullptr) {
        return source->AllocateBlock != nullptr ? source->AllocateBlock(source->refCon, length)
                                                : nullptr;
    }
    if (length > static_cast<size_t>(INTPTR_MAX)) {
        return nullptr;
    }
    return CFAllocatorAllocate(allocator, static_cast<CFIndex>(length), 0);
}

void freeBlock(CFAllocatorRef allocator, const CMBlockBufferCustomBlockSource* source, void* block,
               size_t length) {
    if (source == nullptr) {
        CFAllocatorDeallocate(allocator, block);
    } else if (source->FreeBlock != nullptr) {
        source->FreeBlock(source->refCon, block, length);
    }
}

}  // namespace

CFTypeID CMBlockBufferGetTypeID(void) {
    return OpaqueCMBlockBuffer::kTypeID;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef /*structureAllocator*/,
                                            void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength,
                                            CMBlockBufferFlags /*flags*/,
                                            CMBlockBufferRef* blockBufferOut) {
    if (blockBufferOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *blockBufferOut = nullptr;
    if (blockLength == 0 || offsetToData > blockLength || dataLength > blockLength - offsetToData ||
        (customBlockSource != nullptr && customBlockSource->version != 0)) {
        return kCMPlatformParamErr;
    }
    void* block = memoryBlock;
    if (block == nullptr) {
        block = allocateBlock(blockAllocator, customBlockSource, blockLength);
        if (block == nullptr) {
            return kCMBlockBufferBlockAllocationFailedErr;
        }
    }
    OpaqueCMBlockBuffer* buffer = make<OpaqueCMBlockBuffer>(
        block, blockLength, blockAllocator, customBlockSource, offsetToData, dataLength);
    if (buffer == nullptr) {
        if (memoryBlock == nullptr) {
            freeBlock(blockAllocator, customBlockSource, block, blockLength);
        }
        return kCMBlockBufferStructureAllocationFailedErr;
    }
    *blockBufferOut = toRef<CMBlockBufferRef>(buffer);
    return noErr;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef theBuffer) {
    const OpaqueCMBlockBuffer* self = as<OpaqueCMBlockBuffer>(theBuffer);
    return self == nullptr ? 0 : self->dataLength;
}

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef theBuffer, size_t offset,
                                     size_t* lengthAtOffsetOut, size_t* totalLengthOut,
                                     char** dataPointerOut) {
    const OpaqueCMBlockBuffer* self = as<OpaqueCMBlockBuffer>(theBuffer);
    const OSStatus status = self == nullptr              ? kCMBlockBufferBadPointerParameterErr
                            : offset >= self->dataLength ? kCMBlockBufferBadOffsetParameterErr
                                                         : kCMBlockBufferNoErr;
    const bool found = status == kCMBlockBufferNoErr;
    if (lengthAtOffsetOut != nullptr) {
        *lengthAtOffsetOut = found ? self->dataLength - offset : 0;
    }
    if (totalLengthOut != nullptr) {
        *totalLengthOut = found ? self->dataLength : 0;
    }
    if (dataPointerOut != nullptr) {
        *dataPointerOut = found ? self->data() + offset : nullptr;
    }
    return status;
}

OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef theSourceBuffer, size_t offsetToData,
                                    size_t dataLength, void* destination) {
    const OpaqueCMBlockBuffer* self = as<OpaqueCMBlockBuffer>(theSourceBuffer);
    if (self == nullptr || destination == nullptr) {
        return kCMBlockBufferBadPointerParameterErr;
    }
    if (dataLength == 0) {
        return kCMBlockBufferBadLengthParameterErr;
    }
    if (offsetToData >= self->dataLength) {
        return kCMBlockBufferBadOffsetParameterErr;
    }
    if (dataLength > self->dataLength - offsetToData) {
        return kCMBlockBufferBadLengthParameterErr;
    }
    std::memcpy(destination, self->data() + offsetToData, dataLength);
    return kCMBlockBufferNoErr;
}

Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef theBuffer, size_t offset, size_t length) {
    const OpaqueCMBlockBuffer* self = as<OpaqueCMBlockBuffer>(theBuffer);
    if (self == nullptr || offset >= self->dataLength) {
        return false;
    }
    // One block holds all the data, so any range inside it is contiguous.
    return length <= self->dataLength - offset;
}
