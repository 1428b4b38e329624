// Block buffers: a run of bytes inside one memory block. The buffer adopts the block it is given
// and frees it with the block allocator (or the custom block source) when its last reference
// goes; with kCFAllocatorNull it frees nothing, so callers can wrap memory they own.
#pragma once

#include "platform/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueCMBlockBuffer* CMBlockBufferRef;
typedef uint32_t CMBlockBufferFlags;

// Allocate the block at creation when no memory block is passed. Blocks are always allocated
// at creation here; the flag is accepted for callers written against the platform.
enum { kCMBlockBufferAssureMemoryNowFlag = 1u << 0 };

// Status codes besides noErr and kCMPlatformParamErr (-50, a bad argument).
enum {
    kCMBlockBufferStructureAllocationFailedErr = -12700,
    kCMBlockBufferBlockAllocationFailedErr = -12701,
};

// Allocates and frees the block in place of an allocator; version must be 0. Either function
// may be NULL: no AllocateBlock means a block must be passed in, no FreeBlock frees nothing.
typedef struct {
    uint32_t version;
    void* (*AllocateBlock)(void* refCon, size_t sizeInBytes);
    void (*FreeBlock)(void* refCon, void* doomedMemoryBlock, size_t sizeInBytes);
    void* refCon;
} CMBlockBufferCustomBlockSource;

LUMIVAR_PLATFORM_API CFTypeID CMBlockBufferGetTypeID(void);

// Wraps memoryBlock (blockLength bytes), or a new block of blockLength bytes from blockAllocator
// or customBlockSource when memoryBlock is NULL. The data are the dataLength bytes at
// offsetToData, which must lie inside the block. On success the buffer owns the block; on
// failure the caller still does.
LUMIVAR_PLATFORM_API OSStatus CMBlockBufferCreateWithMemoryBlock(
    CFAllocatorRef structureAllocator, void* memoryBlock, size_t blockLength,
    CFAllocatorRef blockAllocator, const CMBlockBufferCustomBlockSource* customBlockSource,
    size_t offsetToData, size_t dataLength, CMBlockBufferFlags flags,
    CMBlockBufferRef* blockBufferOut);

// Number of data bytes; 0 for NULL or another type.
LUMIVAR_PLATFORM_API size_t CMBlockBufferGetDataLength(CMBlockBufferRef buffer);

// Pointer to the data byte at offset, the contiguous bytes from there and the whole data
// length; every out-pointer may be NULL. An offset at or past the data length is a bad argument.
LUMIVAR_PLATFORM_API OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef buffer, size_t offset,
                                                          size_t* lengthAtOffsetOut,
                                                          size_t* totalLengthOut,
                                                          char** dataPointerOut);

LUMIVAR_EXTERN_C_END
