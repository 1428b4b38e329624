// Ordered lists of values. With kCFTypeArrayCallBacks the array holds a reference to each value;
// with NULL callbacks it holds the raw pointers and owns nothing.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCFArray* CFArrayRef;
typedef struct OpaqueCFArray* CFMutableArrayRef;

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    const void* copyDescription;
    Boolean (*equal)(const void* a, const void* b);
} CFArrayCallBacks;
LUMIVAR_PLATFORM_API extern const CFArrayCallBacks kCFTypeArrayCallBacks;

LUMIVAR_PLATFORM_API CFTypeID CFArrayGetTypeID(void);
LUMIVAR_PLATFORM_API CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values,
                                              CFIndex count, const CFArrayCallBacks* callBacks);
LUMIVAR_PLATFORM_API CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator,
                                                            CFIndex capacity,
                                                            const CFArrayCallBacks* callBacks);
LUMIVAR_PLATFORM_API void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
LUMIVAR_PLATFORM_API CFIndex CFArrayGetCount(CFArrayRef array);
// NULL when the index is out of range.
LUMIVAR_PLATFORM_API const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

LUMIVAR_EXTERN_C_END
