// Test-only samples as a camera stream delivers them: coded H.264 samples made by running a
// libx264 clip through the Decoder, and the black picture as an image sample.
#pragma once

#include <string>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/sample_buffer.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"

namespace lumivar::testing {

// A clip of frames pictures of width x height, the encoder's defaults otherwise.
EncoderSettings clip(int width, int height, int frames, std::string x264Params = {});

// One sample per access unit of the clip, in order; decoder keeps counting across calls, as the
// plug-in's does across phones and picture sizes.
std::vector<CFRef<CMSampleBufferRef>> codedSamples(const EncoderSettings& settings,
                                                   Decoder& decoder);

// An opaque black 32-bit ARGB picture of width x height with presentation time 0.
CFRef<CMSampleBufferRef> blackPicture(int width, int height);

}  // namespace lumivar::testing
