// The simulator's video encoder: the moving test picture encoded by libx264 through libavcodec
// with low-latency settings (no B-frames, no look-ahead, one slice per picture), each picture
// returned as one access unit with the SPS and PPS and four-byte start codes throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/phone/test_picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumivar::phone {

struct EncoderConfig {
    int width = 1280;   // even
    int height = 720;   // even
    double fps = 30.0;  // above 0
    std::string preset = "ultrafast";
    // Seconds between IDR pictures.
    double keyframeInterval = 2.0;
};

class H264Encoder {
  public:
    // Null, with error set, when libx264 is missing or refuses the configuration.
    [[nodiscard]] static std::unique_ptr<H264Encoder> create(const EncoderConfig& config,
                                                             std::string& error);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // The next picture as one access unit; empty when the encoder failed. forceKeyframe makes
    // it an IDR picture, for a viewer that has just joined.
    [[nodiscard]] std::vector<uint8_t> encodeNext(bool forceKeyframe);

    [[nodiscard]] uint64_t framesEncoded() const { return frameNumber_; }

  private:
    explicit H264Encoder(const EncoderConfig& config);
    [[nodiscard]] std::vector<uint8_t> withParameterSets(std::span<const uint8_t> packet);

    EncoderConfig config_;
    TestPicture picture_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    uint64_t frameNumber_ = 0;
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
};

}  // namespace lumivar::phone
