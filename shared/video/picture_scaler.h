// PictureScaler: a decoded picture (or the plug-in's 32-bit ARGB picture) converted with
// libswscale into a raw frame of another pixel format and size, fitted with its aspect kept and
// black bars around it, in one conversion. Keeps its conversion context while the geometry stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct AVFrame;

namespace lumivar {

enum class RawPixelFormat { i420, nv12, yuy2 };

// A raw frame in its tight, default layout: planes one after the other, no row padding (Y then
// U then V for I420; Y then interleaved UV for NV12; packed Y0 U Y1 V for YUY2). Width and height
// are even.
struct RawImageLayout {
    RawPixelFormat format = RawPixelFormat::i420;
    int width = 0;
    int height = 0;

    [[nodiscard]] size_t size() const;
    bool operator==(const RawImageLayout&) const = default;
};

class PictureScaler {
  public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Writes source into destination (at least layout.size() bytes) as layout says; false, and
    // nothing promised about destination, when it cannot (bad sizes, unknown pixel format).
    [[nodiscard]] bool convert(const AVFrame& source, const RawImageLayout& layout,
                               std::span<uint8_t> destination);
    // The same for a picture of 32-bit pixels in A, R, G, B byte order.
    [[nodiscard]] bool convertARGB(std::span<const uint8_t> pixels, int width, int height,
                                   size_t bytesPerRow, const RawImageLayout& layout,
                                   std::span<uint8_t> destination);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace lumivar
