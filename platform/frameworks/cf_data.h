// Immutable byte strings.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCFData* CFDataRef;

LUMIVAR_PLATFORM_API CFTypeID CFDataGetTypeID(void);
// Copies length bytes.
LUMIVAR_PLATFORM_API CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes,
                                            CFIndex length);
// Gives 0 for a NULL ref.
LUMIVAR_PLATFORM_API CFIndex CFDataGetLength(CFDataRef data);
// Points into the object's own storage: do not free it, or use it after the object is gone.
LUMIVAR_PLATFORM_API const uint8_t* CFDataGetBytePtr(CFDataRef data);

LUMIVAR_EXTERN_C_END
