/*
 * Creates video format descriptions behind a C interface and answers queries about them. Both
 * creation functions clear the caller's result first, check the arguments, and then build one
 * object whose fields the getters hand out later. For H.264 the input sets are copied first, and
 * the picture size is then read from the copied SPS. The getters turn NULL or an object of another
 * type into zero, null or an error code. Equality and hashing work on the stored fields.
 */
#include "platform/frameworks/format_description.h"

#include <span>

#include "platform/frameworks/internal/format_description.h"
#include "platform/readers/internal/h264_sps.h"

using lumivar::platform::as;
using lumivar::platform::make;
using lumivar::platform::toRef;

namespace {

constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;

// Takes the low five bits of the header byte: 0x67 gives 7 and 0x68 gives 8. The unit must not be
// empty, which the caller ensures by refusing sizes of 0 before it copies.
uint8_t nalType(const std::vector<uint8_t>& unit) {
    return static_cast<uint8_t>(unit[0] & 0x1F);
}

}  // namespace

// The cast is unchecked, so the caller must already know that the other object is a format
// description.
bool OpaqueCMFormatDescription::equals(const Object& other) const {
    const auto& that = static_cast<const OpaqueCMFormatDescription&>(other);
    return mediaType == that.mediaType && mediaSubType == that.mediaSubType &&
           dimensions.width == that.dimensions.width &&
           dimensions.height == that.dimensions.height &&
           CFEqual(extensions.get(), that.extensions.get()) &&
           parameterSets == that.parameterSets && nalUnitHeaderLength == that.nalUnitHeaderLength;
}

// Uses a subset of the fields that equals() compares, so equal descriptions get equal codes. Two
// that differ just in a PPS share a code, which a hash allows. A field added here must also be
// compared in equals().
CFHashCode OpaqueCMFormatDescription::hash() const {
    CFHashCode code = mediaType;
    code = code * 31 + mediaSubType;
    code = code * 31 + static_cast<uint32_t>(dimensions.width);
    code = code * 31 + static_cast<uint32_t>(dimensions.height);
    return code;
}

namespace lumivar::platform {

CMFormatDescriptionRef makeVideoFormatDescription(CMVideoCodecType codec,
                                                  CMVideoDimensions dimensions,
                                                  CFDictionaryRef extensions) noexcept {
    // The empty set list and length 0 mark a description without parameter sets, which the
    // parameter-set getter refuses.
    return toRef<CMFormatDescriptionRef>(make<OpaqueCMFormatDescription>(
        kCMMediaType_Video, codec, dimensions, extensions, std::vector<std::vector<uint8_t>>{}, 0));
}

}  // namespace lumivar::platform

CFTypeID CMFormatDescriptionGetTypeID(void) {
    return OpaqueCMFormatDescription::kTypeID;
}

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef /*allocator*/, CMVideoCodecType codecType,
                                        int32_t width, int32_t height, CFDictionaryRef extensions,
                                        CMFormatDescriptionRef* formatDescriptionOut) {
    if (formatDescriptionOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *formatDescriptionOut = nullptr;
    // A width or height of 0 passes; negative ones do not.
    if (width < 0 || height < 0 ||
        (extensions != nullptr && CFGetTypeID(extensions) != CFDictionaryGetTypeID())) {
        return kCMPlatformParamErr;
    }
    *formatDescriptionOut =
        lumivar::platform::makeVideoFormatDescription(codecType, {width, height}, extensions);
    if (*formatDescriptionOut == nullptr) {
        return kCMFormatDescriptionError_AllocationFailed;
    }
    return noErr;
}

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(
    CFAllocatorRef /*allocator*/, size_t parameterSetCount,
    const uint8_t* const* parameterSetPointers, const size_t* parameterSetSizes,
    int NALUnitHeaderLength, CMFormatDescriptionRef* formatDescriptionOut) {
    if (formatDescriptionOut == nullptr) {
        return kCMPlatformParamErr;
    }
    *formatDescriptionOut = nullptr;
    if (parameterSetCount < 2 || parameterSetPointers == nullptr || parameterSetSizes == nullptr ||
        (NALUnitHeaderLength != 1 && NALUnitHeaderLength != 2 && NALUnitHeaderLength != 4)) {
        return kCMPlatformParamErr;
    }
    // Runs before any copying, because nalType() reads the first byte of each set.
    for (size_t i = 0; i < parameterSetCount; ++i) {
        if (parameterSetPointers[i] == nullptr || parameterSetSizes[i] == 0) {
            return kCMPlatformParamErr;
        }
    }
    // Allocating the vectors can throw, and no exception may leave through the C interface.
    try {
        std::vector<std::vector<uint8_t>> sets;
        // Needed for correctness, not just speed: sps points at an element of this vector, and a
        // reallocation by a later emplace_back would leave it dangling.
        sets.reserve(parameterSetCount);
        const std::vector<uint8_t>* sps = nullptr;
        bool hasPps = false;
        for (size_t i = 0; i < parameterSetCount; ++i) {
            sets.emplace_back(parameterSetPointers[i],
                              parameterSetPointers[i] + parameterSetSizes[i]);
            // The first SPS wins. Later ones are still stored but have no say in the picture size.
            if (sps == nullptr && nalType(sets.back()) == kNalTypeSps) {
                sps = &sets.back();
            }
            hasPps = hasPps || nalType(sets.back()) == kNalTypePps;
        }
        if (sps == nullptr || !hasPps) {
            return kCMFormatDescriptionError_InvalidParameter;
        }
        // Has to come before the sets are moved into the description, since sps points into them.
        const std::optional<lumivar::platform::H264PictureSize> picture =
            lumivar::platform::h264PictureSize(*sps);
        if (!picture) {
            return kCMFormatDescriptionError_InvalidParameter;
        }
        const CMVideoDimensions size{picture->width, picture->height};
        auto* description =
            make<OpaqueCMFormatDescription>(kCMMediaType_Video, kCMVideoCodecType_H264, size,
                                            nullptr, std::move(sets), NALUnitHeaderLength);
        if (description == nullptr) {
            return kCMFormatDescriptionError_AllocationFailed;
        }
        *formatDescriptionOut = toRef<CMFormatDescriptionRef>(description);
        return noErr;
    } catch (...) {
        return kCMFormatDescriptionError_AllocationFailed;
    }
}

CMMediaType CMFormatDescriptionGetMediaType(CMFormatDescriptionRef desc) {
    const auto* self = as<OpaqueCMFormatDescription>(desc);
    return self == nullptr ? 0 : self->mediaType;
}

FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef desc) {
    const auto* self = as<OpaqueCMFormatDescription>(desc);
    return self == nullptr ? 0 : self->mediaSubType;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef desc) {
    const auto* self = as<OpaqueCMFormatDescription>(desc);
    return self == nullptr ? CMVideoDimensions{0, 0} : self->dimensions;
}

CFDictionaryRef CMFormatDescriptionGetExtensions(CMFormatDescriptionRef desc) {
    const auto* self = as<OpaqueCMFormatDescription>(desc);
    return self == nullptr ? nullptr : self->extensions.get();
}

OSStatus CMVideoFormatDescriptionGetH264ParameterSetAtIndex(CMFormatDescriptionRef videoDesc,
                                                            size_t parameterSetIndex,
                                                            const uint8_t** parameterSetPointerOut,
                                                            size_t* parameterSetSizeOut,
                                                            size_t* parameterSetCountOut,
                                                            int* NALUnitHeaderLengthOut) {
    const auto* self = as<OpaqueCMFormatDescription>(videoDesc);
    // Also refuses an H.264 description made by CMVideoFormatDescriptionCreate, as that one holds
    // no sets.
    if (self == nullptr || self->parameterSets.empty()) {
        return kCMPlatformParamErr;
    }
    // A caller who wants just the count or the length-field size may pass any index. Both checks
    // come before the first write, so a refused call leaves the outputs untouched.
    const bool wantsSet = parameterSetPointerOut != nullptr || parameterSetSizeOut != nullptr;
    if (wantsSet && parameterSetIndex >= self->parameterSets.size()) {
        return kCMPlatformParamErr;
    }
    if (parameterSetPointerOut != nullptr) {
        *parameterSetPointerOut = self->parameterSets[parameterSetIndex].data();
    }
    if (parameterSetSizeOut != nullptr) {
        *parameterSetSizeOut = self->parameterSets[parameterSetIndex].size();
    }
    if (parameterSetCountOut != nullptr) {
        *parameterSetCountOut = self->parameterSets.size();
    }
    if (NALUnitHeaderLengthOut != nullptr) {
        *NALUnitHeaderLengthOut = self->nalUnitHeaderLength;
    }
    return noErr;
}

Boolean CMFormatDescriptionEqual(CMFormatDescriptionRef a, CMFormatDescriptionRef b) {
    // Checked before CFEqual so that two NULLs compare as false.
    if (as<OpaqueCMFormatDescription>(a) == nullptr ||
        as<OpaqueCMFormatDescription>(b) == nullptr) {
        return false;
    }
    return CFEqual(a, b);
}
