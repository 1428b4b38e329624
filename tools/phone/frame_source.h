// Where a video stream's access units come from: the moving test picture encoded live, or a
// recorded clip replayed in a loop. A source is used by one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "shared/video/testing/h264_encoder.h"
#include "tools/phone/replay_clip.h"

namespace lumivar::phone {

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // The next access unit, four-byte start codes, SPS and PPS included; empty on failure.
    // keyframeWanted asks for an IDR picture where the source can make one.
    [[nodiscard]] virtual std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) = 0;
};

// The test picture (test_picture.h) through libx264 as a phone's camera would give it: no
// delay (no B-pictures, no look-ahead), one slice per picture, an IDR picture every two seconds
// and whenever one is wanted.
class EncodedPictureSource final : public FrameSource {
  public:
    // Why not, when libx264 is missing or refuses the size, rate or preset.
    [[nodiscard]] static Expected<std::unique_ptr<EncodedPictureSource>> create(
        int width, int height, double fps, const std::string& preset);
    std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) override;

  private:
    explicit EncodedPictureSource(std::unique_ptr<testing::H264Encoder> encoder)
        : encoder_(std::move(encoder)) {}

    std::unique_ptr<testing::H264Encoder> encoder_;
    // Access units the encoder gave beyond the one asked for; none with its live settings.
    std::deque<std::vector<uint8_t>> pending_;
};

// Loops over the clip; a wanted keyframe is left to the clip's own IDR pictures.
class ReplaySource final : public FrameSource {
  public:
    explicit ReplaySource(std::shared_ptr<const ReplayClip> clip) : clip_(std::move(clip)) {}
    std::vector<uint8_t> nextAccessUnit(bool keyframeWanted) override;

  private:
    std::shared_ptr<const ReplayClip> clip_;
    size_t next_ = 0;
};

}  // namespace lumivar::phone
