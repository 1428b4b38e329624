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
        : encoder_(std::move(encoder)) {}
    std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) override {
        return encoder_->encodeNext(keyframeWanted);
    }

  private:
    std::unique_ptr<H264Encoder> encoder_;
};

// Loops over the clip; a wanted keyframe is left to the clip's own IDR pictures.
class ReplaySource final : public FrameSource {
  public:
    explicit ReplaySource(std::shared_ptr<const ReplayClip> clip) : clip_(std::move(clip)) {}
    std::vector<uint8_t> nextAccessUnit(bool) override {
        if (clip_->accessUnits.empty()) {
            return {};
        }
        const auto& unit = clip_->accessUnits[next_];
        next_ = (next_ + 1) % clip_->accessUnits.size();
        return unit;
    }

  private:
    std::shared_ptr<const ReplayClip> clip_;
    size_t next_ = 0;
};

}  // namespace lumivar::phone
