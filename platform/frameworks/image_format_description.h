// Video format descriptions of uncompressed pictures: the description that goes with a pixel
// buffer (its pixel format as the codec, its size), and the check that a description fits one.
#pragma once

#include "platform/frameworks/format_description.h"
#include "platform/frameworks/pixel_buffer.h"

LUMIVAR_EXTERN_C_BEGIN

// A new 'vide' description whose codec is the buffer's pixel format and whose dimensions are the
// buffer's, without extensions; the caller owns it. kCMPlatformParamErr for a NULL out-pointer
// or when imageBuffer is not a pixel buffer.
LUMIVAR_PLATFORM_API OSStatus
CMVideoFormatDescriptionCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                             CMVideoFormatDescriptionRef* formatDescriptionOut);

// The description is a video description with the buffer's pixel format and size.
LUMIVAR_PLATFORM_API Boolean CMVideoFormatDescriptionMatchesImageBuffer(
    CMVideoFormatDescriptionRef videoDesc, CVImageBufferRef imageBuffer);

LUMIVAR_EXTERN_C_END
