// Immutable UTF-8 text objects.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCFString* CFStringRef;
typedef uint32_t CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };

LUMIVAR_PLATFORM_API CFTypeID CFStringGetTypeID(void);
// Copies the NUL-terminated text; only UTF-8 is accepted, and text that is not valid UTF-8 gives
// NULL.
LUMIVAR_PLATFORM_API CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator,
                                                           const char* text,
                                                           CFStringEncoding encoding);
LUMIVAR_PLATFORM_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef allocator,
                                                         const uint8_t* bytes, CFIndex length,
                                                         CFStringEncoding encoding,
                                                         Boolean isExternalRepresentation);
// Length in UTF-8 bytes.
LUMIVAR_PLATFORM_API CFIndex CFStringGetLength(CFStringRef string);
// Writes the text and a NUL into buffer; false when it does not fit.
LUMIVAR_PLATFORM_API Boolean CFStringGetCString(CFStringRef string, char* buffer,
                                                CFIndex bufferSize, CFStringEncoding encoding);
// The string's own NUL-terminated bytes, valid while the string lives.
LUMIVAR_PLATFORM_API const char* CFStringGetCStringPtr(CFStringRef string,
                                                       CFStringEncoding encoding);

LUMIVAR_EXTERN_C_END
