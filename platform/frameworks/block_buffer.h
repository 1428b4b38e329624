// Block buffers: a run of bytes inside one memory block. The buffer adopts the block it is given
// and frees it with the block allocator (or the custom block source) when its last reference
// goes; with kCFAllocatorNull it frees nothing, so callers can wrap memory they own. Clients
// read the data through the accessors below, which do not assume one block: every buffer made
// here is one block today, so every range of its data is contiguous.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueCMBlockBuffer* CMBlockBufferRef;
typedef uint32_t CMBlockBufferFlags;

// Allocate the block at creation when no memory block is passed. Blocks are always allocated
// at creation here; the flag is accepted for callers written against the platform.
enum { kCMBlockBufferAssureMemoryNowFlag = 1u << 0 };

// Status codes. Creation answers a bad argument with kCMPlatformParamErr (-50); the accessors
// say which argument was bad.
enum {
    kCMBlockBufferNoErr = 0,
    kCMBlockBufferStructureAllocationFailedErr = -12700,
    kCMBlockBufferBlockAllocationFailedErr = -12701,
    kCMBlockBufferBadCustomBlockSourceErr = -12702,
    kCMBlockBufferBadOffsetParameterErr = -12703,   // an offset outside the data
    kCMBlockBufferBadLengthParameterErr = -12704,   // a length of 0 or past the data's end
    kCMBlockBufferBadPointerParameterErr = -12705,  // NULL, or not a block buffer
    kCMBlockBufferEmptyBBufErr = -12706,
    kCMBlockBufferUnallocatedBlockErr = -12707,
    kCMBlockBufferInsufficientSpaceErr = -12708,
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
LUMIVAR_PLATFORM_API size_t CMBlockBufferGetDataLength(CMBlockBufferRef theBuffer);

// Pointer to the data byte at offset, the number of contiguous bytes from there and the whole
// data length; every out-pointer may be NULL. A client that needs more than lengthAtOffsetOut
// bytes reads them with CMBlockBufferCopyDataBytes. Errors: kCMBlockBufferBadPointerParameterErr
// for a NULL buffer or another type, kCMBlockBufferBadOffsetParameterErr for an offset at or
// past the data length (so for any offset into an empty buffer); on error the given outputs are
// 0 and NULL.
LUMIVAR_PLATFORM_API OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef theBuffer, size_t offset,
                                                          size_t* lengthAtOffsetOut,
                                                          size_t* totalLengthOut,
                                                          char** dataPointerOut);

// Copies the dataLength data bytes at offsetToData into destination, which holds at least
// dataLength bytes, however the data lie in memory. Errors, checked in this order:
// kCMBlockBufferBadPointerParameterErr (a NULL buffer or another type, a NULL destination),
// kCMBlockBufferBadLengthParameterErr (dataLength 0), kCMBlockBufferBadOffsetParameterErr
// (offsetToData at or past the data length), kCMBlockBufferBadLengthParameterErr (the range
// runs past the data's end). Nothing is written on error.
LUMIVAR_PLATFORM_API OSStatus CMBlockBufferCopyDataBytes(CMBlockBufferRef theSourceBuffer,
                                                         size_t offsetToData, size_t dataLength,
                                                         void* destination);

// Whether the length data bytes at offset lie in one piece of memory, so that one
// CMBlockBufferGetDataPointer at offset reaches them all. length 0 means the rest of the data
// from offset. False for a NULL buffer or another type, an empty buffer, and a range that does
// not lie inside the data.
LUMIVAR_PLATFORM_API Boolean CMBlockBufferIsRangeContiguous(CMBlockBufferRef theBuffer,
                                                            size_t offset, size_t length);

LUMIVAR_EXTERN_C_END
