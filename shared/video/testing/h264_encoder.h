// H.264 from libx264 (through libavcodec) in the form the phone sends it: one access unit per
// message, every NAL unit behind a 4-byte start code, the latest SPS and PPS in front of every
// access unit, one slice per picture. Used by the tests and, as its live video, by the phone
// simulator.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/expected.h"
#include "shared/video/parameter_set_repeater.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace lumivar::testing {

// One picture to draw: the Y, Cb and Cr planes, each with its size in samples and the bytes
// from one row to the next. A sample is 1 byte, or 2 (native order) in formats deeper than 8 bits.
struct PicturePlanes {
    struct Plane {
        uint8_t* data = nullptr;
        int stride = 0;
        int width = 0;
        int height = 0;
    };
    std::array<Plane, 3> planes;
    int bytesPerSample = 1;
};

// Draws picture frameNumber (0 for the first) into the planes.
using Painter = std::function<void(const PicturePlanes& picture, uint64_t frameNumber)>;

struct EncoderSettings {
    int width = 640;  // even, at least 16
    int height = 480;
    int frames = 10;                      // pictures in a clip
    double framesPerSecond = 30.0;        // above 0, at most 1000
    std::string pixelFormat = "yuv420p";  // yuv422p, yuv444p, yuv420p10le, ... pick the profile
    std::string preset = "veryfast";
    std::string tune;  // "zerolatency" for live video: each picture comes out as it goes in
    // Pictures from one IDR picture to the next; 0: frames, so a clip has one IDR picture.
    int keyframeInterval = 0;
    std::string x264Params;  // extra "key=value:..." options, such as "interlaced=1"
    Painter painter;         // none: a diagonal ramp that moves a few samples per picture
};

class H264Encoder {
  public:
    // Why not, when libx264 is missing or refuses the settings.
    [[nodiscard]] static Expected<std::unique_ptr<H264Encoder>> create(EncoderSettings settings);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Draws and encodes the next picture, an IDR picture when forceKeyframe; the access units
    // the encoder gives back for it, in decode order. With tune zerolatency that is this
    // picture's; otherwise the encoder may hold pictures back until finish(). Empty also when
    // encoding failed, which error() then says.
    [[nodiscard]] std::vector<std::vector<uint8_t>> encodeNext(bool forceKeyframe = false);
    // The access units still held back, at the end of a clip.
    [[nodiscard]] std::vector<std::vector<uint8_t>> finish();

    // Empty while every call has succeeded.
    [[nodiscard]] const std::string& error() const { return error_; }

  private:
    struct CodecContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };

    explicit H264Encoder(EncoderSettings settings);
    [[nodiscard]] Expected<void> open();
    void receivePackets(std::vector<std::vector<uint8_t>>& out);

    EncoderSettings settings_;
    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    ParameterSetRepeater repeater_;
    uint64_t frameNumber_ = 0;
    std::string error_;
};

// Encodes settings.frames pictures; one entry per access unit, in decode order. Throws
// std::runtime_error when the encoder cannot be set up or fails.
std::vector<std::vector<uint8_t>> encodeH264Clip(const EncoderSettings& settings);

// The same clip as an Annex B file, its access units one after another, as a phone simulator
// replays it. Throws std::runtime_error when the encoder fails or the file cannot be written.
void writeH264Clip(const std::filesystem::path& file, const EncoderSettings& settings);

// Four access units of a 160 x 120 clip, SPS and PPS in each, as a phone sends them; encoded once
// per process, for tests that need a phone's video and not a particular picture.
const std::vector<std::vector<uint8_t>>& smallPhoneClip();

}  // namespace lumivar::testing
