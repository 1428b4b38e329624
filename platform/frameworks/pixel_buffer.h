// Pixel buffers: uncompressed pictures in memory, one plane (32-bit ARGB or BGRA) or two planes
// (8-bit luma and interleaved 4:2:0 chroma). Rows are padded to 64-byte multiples; the memory is
// zeroed at creation. A pixel buffer is an image buffer, which is a buffer.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_string.h"

LUMIVAR_EXTERN_C_BEGIN

typedef struct OpaqueCVBuffer* CVBufferRef;
typedef CVBufferRef CVImageBufferRef;
typedef CVImageBufferRef CVPixelBufferRef;
typedef int32_t CVReturn;
typedef FourCharCode OSType;
typedef uint64_t CVOptionFlags;
typedef uint64_t CVPixelBufferLockFlags;

enum {
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
    kCVReturnAllocationFailed = -6662,
    kCVReturnInvalidPixelFormat = -6680,
    kCVReturnInvalidSize = -6681,
    kCVReturnInvalidPixelBufferAttributes = -6682,
};

enum {
    kCVPixelFormatType_32ARGB = 0x00000020,                        // A, R, G, B bytes
    kCVPixelFormatType_32BGRA = 0x42475241,                        // 'BGRA'
    kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076,  // '420v'
    kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 0x34323066,   // '420f'
};

enum { kCVPixelBufferLock_ReadOnly = 1 };

// Width and height each lie in 1 ... kCVPixelBufferMaximumDimension.
enum { kCVPixelBufferMaximumDimension = 16384 };

// Attribute keys. Every buffer made here can be drawn into with a bitmap context and read as an
// image, so these are accepted and need not be set.
LUMIVAR_PLATFORM_API extern const CFStringRef kCVPixelBufferCGImageCompatibilityKey;
LUMIVAR_PLATFORM_API extern const CFStringRef kCVPixelBufferCGBitmapContextCompatibilityKey;

LUMIVAR_PLATFORM_API CFTypeID CVPixelBufferGetTypeID(void);

// A new buffer, owned by the caller. pixelBufferAttributes may be NULL, else it must be a
// dictionary (kCVReturnInvalidPixelBufferAttributes). A size of 0 or above the maximum is
// kCVReturnInvalidSize; an unsupported format kCVReturnInvalidPixelFormat; a NULL out-pointer
// kCVReturnInvalidArgument. On failure *pixelBufferOut is NULL.
LUMIVAR_PLATFORM_API CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width,
                                                  size_t height, OSType pixelFormatType,
                                                  CFDictionaryRef pixelBufferAttributes,
                                                  CVPixelBufferRef* pixelBufferOut);

// CFRetain and CFRelease by another name; NULL is passed through or ignored.
LUMIVAR_PLATFORM_API CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef buffer);
LUMIVAR_PLATFORM_API void CVPixelBufferRelease(CVPixelBufferRef buffer);

// 0 or NULL for NULL or another type. For two-plane formats the bytes per row and the base
// address are those of plane 0 (luma); the plane calls describe each plane.
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetWidth(CVPixelBufferRef buffer);
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetHeight(CVPixelBufferRef buffer);
LUMIVAR_PLATFORM_API OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef buffer);
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetBytesPerRow(CVPixelBufferRef buffer);
LUMIVAR_PLATFORM_API void* CVPixelBufferGetBaseAddress(CVPixelBufferRef buffer);
// All planes with their padding.
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetDataSize(CVPixelBufferRef buffer);

LUMIVAR_PLATFORM_API Boolean CVPixelBufferIsPlanar(CVPixelBufferRef buffer);
// 0 for one-plane formats.
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetPlaneCount(CVPixelBufferRef buffer);
// 0 or NULL for a plane index out of range.
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef buffer, size_t plane);
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef buffer, size_t plane);
LUMIVAR_PLATFORM_API size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef buffer,
                                                               size_t plane);
LUMIVAR_PLATFORM_API void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef buffer,
                                                              size_t plane);

// The memory stays where it is for the buffer's life, so locking only counts: an unlock needs a
// lock before it (else kCVReturnError). A NULL or foreign buffer is kCVReturnInvalidArgument.
LUMIVAR_PLATFORM_API CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef buffer,
                                                           CVPixelBufferLockFlags lockFlags);
LUMIVAR_PLATFORM_API CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef buffer,
                                                             CVPixelBufferLockFlags unlockFlags);

LUMIVAR_EXTERN_C_END
