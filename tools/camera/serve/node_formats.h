// The formats a camera node offers its consumers: the phone's own size and rate first, then the
// sizes applications commonly ask for, each no larger than the phone's, in raw I420, NV12 and
// YUY2 (grouped by encoding, so that a V4L2 listing reads as one format with its sizes), and
// H.264 at the phone's size alone (the coded stream cannot be scaled). Every format runs at the
// rate the phone sends at and no other: a consumer that takes the first format gets the phone's
// pictures one for one. One fixed format each, since browsers take no ranges.
#pragma once

#include <optional>
#include <vector>

#include "shared/video/picture_size.h"
#include "tools/camera/object_properties.h"
#include "tools/camera/pipewire/camera_node.h"

namespace lumivar {

// phone: the size of the pictures the phone sends, once known (its stream's SPS); without it the
// stream's current format, which the plug-in keeps at the phone's chosen resolution, stands in.
// The rate is the stream's current one, else its fastest usable published rate, else 30. Sizes
// that are odd, not positive, above kLargestPictureSide or repeated are left out. With no usable
// size at all the raw formats are offered at 1280 x 720.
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
