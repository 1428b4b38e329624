// Reference-counted platform objects: the base types, retain and release, type identity and
// allocators. Every object made by the platform layer starts with one reference owned by its
// creator ("Create" and "Copy" calls); CFRelease drops a reference and frees the object with the
// last one. Counts are atomic, so references may be retained and released on any thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define LUMIVAR_EXTERN_C_BEGIN extern "C" {
#define LUMIVAR_EXTERN_C_END }
#else
#define LUMIVAR_EXTERN_C_BEGIN
#define LUMIVAR_EXTERN_C_END
#endif

#define LUMIVAR_PLATFORM_API __attribute__((visibility("default")))

LUMIVAR_EXTERN_C_BEGIN

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef long CFIndex;
typedef uint8_t Boolean;
typedef int32_t OSStatus;
typedef uint32_t FourCharCode;

enum { noErr = 0, kCMPlatformParamErr = -50 };

// An allocator decides where memory comes from. The default allocator (NULL) uses malloc and
// free; kCFAllocatorNull allocates nothing and frees nothing, for memory owned elsewhere.
typedef const struct OpaqueCFAllocator* CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef)NULL)
LUMIVAR_PLATFORM_API extern const CFAllocatorRef kCFAllocatorSystemDefault;
LUMIVAR_PLATFORM_API extern const CFAllocatorRef kCFAllocatorMalloc;
LUMIVAR_PLATFORM_API extern const CFAllocatorRef kCFAllocatorNull;

LUMIVAR_PLATFORM_API void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size,
                                               uint64_t hint);
LUMIVAR_PLATFORM_API void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr);

// Returns ref; NULL is passed through untouched.
LUMIVAR_PLATFORM_API CFTypeRef CFRetain(CFTypeRef ref);
// Drops one reference; NULL is ignored.
LUMIVAR_PLATFORM_API void CFRelease(CFTypeRef ref);
LUMIVAR_PLATFORM_API CFIndex CFGetRetainCount(CFTypeRef ref);
LUMIVAR_PLATFORM_API CFTypeID CFGetTypeID(CFTypeRef ref);
// Same object, or same type and same contents as that type defines it.
LUMIVAR_PLATFORM_API Boolean CFEqual(CFTypeRef a, CFTypeRef b);
LUMIVAR_PLATFORM_API CFHashCode CFHash(CFTypeRef ref);

LUMIVAR_EXTERN_C_END
