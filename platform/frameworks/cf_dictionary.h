// Key-value maps. With the CFType callbacks keys and values are retained and keys compare with
// CFEqual; with NULL callbacks they are raw pointers compared by address.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCFDictionary* CFDictionaryRef;
typedef struct OpaqueCFDictionary* CFMutableDictionaryRef;

typedef struct {
    CFIndex version;
    const void* (*retain)(CFAllocatorRef allocator, const void* value);
    void (*release)(CFAllocatorRef allocator, const void* value);
    const void* copyDescription;
    Boolean (*equal)(const void* a, const void* b);
    CFHashCode (*hash)(const void* value);
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
    const void* (*retain)(CFAllocatorRef allocator, const void* value);
    void (*release)(CFAllocatorRef allocator, const void* value);
    const void* copyDescription;
    Boolean (*equal)(const void* a, const void* b);
} CFDictionaryValueCallBacks;
LUMIVAR_PLATFORM_API extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
LUMIVAR_PLATFORM_API extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

LUMIVAR_PLATFORM_API CFTypeID CFDictionaryGetTypeID(void);
LUMIVAR_PLATFORM_API CFDictionaryRef CFDictionaryCreate(
    CFAllocatorRef allocator, const void** keys, const void** values, CFIndex count,
    const CFDictionaryKeyCallBacks* keyCallBacks, const CFDictionaryValueCallBacks* valueCallBacks);
LUMIVAR_PLATFORM_API CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks);
// Adds the pair, or replaces the value of an equal key.
LUMIVAR_PLATFORM_API void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key,
                                               const void* value);
LUMIVAR_PLATFORM_API CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// NULL when the key is absent.
LUMIVAR_PLATFORM_API const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
// Keys and values in insertion order into caller arrays of CFDictionaryGetCount entries (either
// may be NULL).
LUMIVAR_PLATFORM_API void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary,
                                                       const void** keys, const void** values);

LUMIVAR_EXTERN_C_END
