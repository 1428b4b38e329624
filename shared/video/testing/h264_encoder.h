// Test-only H.264 clips from libx264 (through libavcodec) in the form the phone sends them: one
// access unit per message, every NAL unit after a 4-byte start code, SPS and PPS in every
// access unit, one slice per picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumivar::testing {

struct EncoderSettings {
    int width = 640;
    int height = 480;
    int frames = 10;
    int framesPerSecond = 30;
    std::string pixelFormat = "yuv420p";  // yuv422p, yuv444p, yuv420p10le, ... pick the profile
    std::string preset = "veryfast";
    std::string x264Params;  // extra "key=value:..." options, such as "interlaced=1"
};

// Encodes settings.frames pictures of a moving pattern; one entry per access unit, in decode
// order, each with the stream's current SPS and PPS in front. Throws std::runtime_error when the
// encoder cannot be set up.
std::vector<std::vector<uint8_t>> encodeH264Clip(const EncoderSettings& settings);

// The same Annex B stream with every start code in the 4-byte form 00 00 00 01 (libx264 writes
// the 3-byte form before some units).
std::vector<uint8_t> withFourByteStartCodes(std::span<const uint8_t> annexB);

}  // namespace lumivar::testing
