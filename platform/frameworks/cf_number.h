// Boxed numbers and the two boolean singletons.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCFNumber* CFNumberRef;
typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat64Type = 6,
    kCFNumberIntType = 9,
    kCFNumberDoubleType = 13,
};

LUMIVAR_PLATFORM_API CFTypeID CFNumberGetTypeID(void);
// NULL for an unknown type or a NULL value pointer.
LUMIVAR_PLATFORM_API CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type,
                                                const void* value);
// Converts to the requested type; false when the value does not fit exactly.
LUMIVAR_PLATFORM_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
LUMIVAR_PLATFORM_API Boolean CFNumberIsFloatType(CFNumberRef number);

typedef const struct OpaqueCFBoolean* CFBooleanRef;
LUMIVAR_PLATFORM_API extern const CFBooleanRef kCFBooleanTrue;
LUMIVAR_PLATFORM_API extern const CFBooleanRef kCFBooleanFalse;
LUMIVAR_PLATFORM_API CFTypeID CFBooleanGetTypeID(void);
LUMIVAR_PLATFORM_API Boolean CFBooleanGetValue(CFBooleanRef boolean);

LUMIVAR_EXTERN_C_END
