// The formats a camera node offers its consumers: raw I420, NV12 and YUY2 at every size the
// stream publishes and at the phone's own picture size, each at every published frame rate, and
// H.264 at the phone's size (the coded stream cannot be scaled). One fixed format each, since
// browsers take no ranges.
#pragma once

#include <optional>
#include <vector>

#include "tools/camera/camera_node.h"
#include "tools/camera/object_properties.h"

namespace lumivar {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// phone: the size of the pictures the phone sends, once known; first among the sizes, and the
// H.264 size (until then the stream's current format stands in). Sizes that are odd, not
// positive or repeated are left out of the raw formats; the most preferred comes first. With no
// usable size at all the raw formats are offered at 1280 x 720.
[[nodiscard]] std::vector<NodeFormat> offeredFormats(const StreamDescription& stream,
                                                     std::optional<PictureSize> phone);

// A frame rate as the fraction PipeWire wants: whole rates over 1, the NTSC rates (29.97 ...)
// over 1001, anything else in thousandths. nullopt for rates not above 0 or above 1000.
struct RateFraction {
    int numerator = 0;
    int denominator = 1;
    bool operator==(const RateFraction&) const = default;
};
[[nodiscard]] std::optional<RateFraction> rateFraction(double framesPerSecond);

}  // namespace lumivar
