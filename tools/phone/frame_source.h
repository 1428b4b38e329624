// Where a video stream's access units come from: the encoded test picture, or a recorded clip
// replayed in a loop. A source is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone/h264_encoder.h"
#include "tools/phone/replay_clip.h"

namespace lumivar::phone {

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // The next access unit, four-byte start codes, SPS and PPS included; empty on failure.
    // keyframeWanted asks for an IDR picture where the source can make one.
    [[nodiscard]] virtual std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) = 0;
};

class EncodedPictureSource final : public FrameSource {
  public:
    explicit EncodedPictureSource(std::unique_ptr<H264Encoder> encoder)
        : _encoder(std::move(encoder)) {}
    std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) override {
        return _encoder->encodeNext(keyframeWanted);
    }

  private:
    std::unique_ptr<H264Encoder> _encoder;
};

// Loops over the clip; a wanted keyframe is left to the clip's own IDR pictures.
class ReplaySource final : public FrameSource {
  public:
    explicit ReplaySource(std::shared_ptr<const ReplayClip> clip) : _clip(std::move(clip)) {}
    std::vector<uint8_t> nextAccessUnit(bool) override {
        if (_clip->accessUnits.empty()) {
            return {};
        }
        const auto& unit = _clip->accessUnits[_next];
        _next = (_next + 1) % _clip->accessUnits.size();
        return unit;
    }

  private:
    std::shared_ptr<const ReplayClip> _clip;
    size_t _next = 0;
};

}  // namespace lumivar::phone
