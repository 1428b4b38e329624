// Video format descriptions: media type, codec, picture size and extensions of a stream, and for
// H.264 the parameter sets (copied at creation) with the NAL unit length-field size. The picture
// size of an H.264 description is read from its sequence parameter set.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cf_dictionary.h"

LUMIVAR_EXTERN_C_BEGIN

typedef const struct OpaqueCMFormatDescription* CMFormatDescriptionRef;
typedef CMFormatDescriptionRef CMVideoFormatDescriptionRef;
typedef FourCharCode CMMediaType;
typedef FourCharCode CMVideoCodecType;

enum {
    kCMMediaType_Video = 0x76696465,      // 'vide'
    kCMVideoCodecType_H264 = 0x61766331,  // 'avc1'
};

// Status codes besides noErr and kCMPlatformParamErr (-50, a bad argument).
enum {
    kCMFormatDescriptionError_InvalidParameter = -12710,  // a parameter set that cannot be read
    kCMFormatDescriptionError_AllocationFailed = -12711,
};

typedef struct {
    int32_t width;
    int32_t height;
} CMVideoDimensions;

LUMIVAR_PLATFORM_API CFTypeID CMFormatDescriptionGetTypeID(void);

// A video description of any codec; extensions (may be NULL) are retained, not copied.
LUMIVAR_PLATFORM_API OSStatus CMVideoFormatDescriptionCreate(
    CFAllocatorRef allocator, CMVideoCodecType codecType, int32_t width, int32_t height,
    CFDictionaryRef extensions, CMFormatDescriptionRef* formatDescriptionOut);

// An 'avc1' description from at least two parameter sets (NAL units without start code, header
// byte first): the first unit of type 7 (SPS) gives the picture size, and a unit of type 8 (PPS)
// must be among them. All sets are copied. NALUnitHeaderLength is the size of the length field
// before each NAL unit in the samples: 1, 2 or 4.
LUMIVAR_PLATFORM_API OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef allocator, size_t parameterSetCount, const uint8_t* const* parameterSetPointers,
    const size_t* parameterSetSizes, int NALUnitHeaderLength,
    CMFormatDescriptionRef* formatDescriptionOut);

// 0 for NULL or another type.
LUMIVAR_PLATFORM_API CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef desc);
LUMIVAR_PLATFORM_API FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef desc);
// {0, 0} for NULL or another type.
LUMIVAR_PLATFORM_API CMVideoDimensions
CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef desc);
// The description's own dictionary (not retained for the caller), or NULL.
LUMIVAR_PLATFORM_API CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef desc);

// The parameter set at index (pointing into the description, valid while it lives), the number
// of sets and the length-field size; every out-pointer may be NULL. An index out of range (when
// the pointer or size is asked for) or a description without parameter sets is a bad argument.
LUMIVAR_PLATFORM_API OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
    CMFormatDescriptionRef videoDesc, size_t parameterSetIndex,
    const uint8_t** parameterSetPointerOut, size_t* parameterSetSizeOut,
    size_t* parameterSetCountOut, int* NALUnitHeaderLengthOut);

// Same media type, codec, picture size, extensions (CFEqual), parameter sets and length-field
// size. CFEqual on two descriptions gives the same answer. False when either is NULL.
LUMIVAR_PLATFORM_API Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a,
                                                      CMFormatDescriptionRef b);

LUMIVAR_EXTERN_C_END
