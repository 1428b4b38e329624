// The stream's black picture: a 32-bit ARGB pixel buffer of the current format's size, painted
// opaque black, delivered when the active phone goes away.
#pragma once

#include <cstdint>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/pixel_buffer.h"

namespace lumivar {

// A new ARGB buffer that can be drawn into; empty (after a log line) when it cannot be made.
[[nodiscard]] CFRef<CVPixelBufferRef> createPixelBuffer(int32_t width, int32_t height);

// The buffer of that size painted opaque black; empty when it cannot be made.
[[nodiscard]] CFRef<CVPixelBufferRef> createBlackPicture(int32_t width, int32_t height);

}  // namespace lumivar
