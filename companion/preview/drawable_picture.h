// The pictures both drawings take: 8-bit planar Y, Cb, Cr (4:2:0, 4:2:2 or 4:4:4, each plane
// its own texture or libswscale input). A decoded picture in any other layout (deeper samples,
// interleaved chroma) is converted to 8-bit 4:2:0 once, on the decoding thread.
#pragma once

#include <memory>

struct AVFrame;

namespace lumivar {

[[nodiscard]] bool isDrawablePicture(const AVFrame& picture);
// The picture itself when drawable, else a converted copy with its colour description; null when
// it cannot be converted.
[[nodiscard]] std::shared_ptr<const AVFrame> drawablePicture(
    std::shared_ptr<const AVFrame> picture);

}  // namespace lumivar
