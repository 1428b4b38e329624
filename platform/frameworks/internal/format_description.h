// The format description object as seen from inside platform/, and a helper that makes a video
// description for other platform sources (descriptions of pixel buffers, for example).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/format_description.h"
#include "platform/frameworks/internal/object.h"

struct OpaqueCMFormatDescription final : lumivar::platform::Object {
    static constexpr CFTypeID kTypeID = lumivar::platform::kFormatDescriptionTypeID;

    OpaqueCMFormatDescription(CMMediaType media, FourCharCode subType, CMVideoDimensions size,
                              CFDictionaryRef extensionsToRetain,
                              std::vector<std::vector<uint8_t>> sets, int headerLength)
        : Object(kTypeID),
          mediaType(media),
          mediaSubType(subType),
          dimensions(size),
          extensions(lumivar::CFRef<CFDictionaryRef>::retain(extensionsToRetain)),
          parameterSets(std::move(sets)),
          nalUnitHeaderLength(headerLength) {}

    bool equals(const Object& other) const override;
    CFHashCode hash() const override;

    const CMMediaType mediaType;
    const FourCharCode mediaSubType;
    const CMVideoDimensions dimensions;
    const lumivar::CFRef<CFDictionaryRef> extensions;       // may be empty
    const std::vector<std::vector<uint8_t>> parameterSets;  // empty unless made from them
    const int nalUnitHeaderLength;                          // 0 unless made from parameter sets
};

namespace lumivar::platform {

// A 'vide' description of the given codec and size without parameter sets; extensions (may be
// NULL) are retained. The caller owns the result; NULL when memory runs out.
CMFormatDescriptionRef makeVideoFormatDescription(CMVideoCodecType codec,
                                                  CMVideoDimensions dimensions,
                                                  CFDictionaryRef extensions) noexcept;

}  // namespace lumivar::platform
