// Test-only helpers for comparing pictures and building samples: a decoded picture's visible
// bytes, libavcodec's own pictures of a clip as such bytes, a low-delay clip's encoder settings,
// and a sample's bytes out and back in.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/sample_buffer.h"
#include "shared/video/testing/h264_encoder.h"

struct AVFrame;

namespace lumivar::testing {

using Bytes = std::vector<uint8_t>;

// The visible bytes of every plane, row after row, without the decoder's padding.
[[nodiscard]] Bytes visibleBytes(const AVFrame& frame);
// libavcodec's own decode of Annex B access units (decodeWithLibavcodec), as visible bytes.
[[nodiscard]] std::vector<Bytes> oraclePictures(const std::vector<Bytes>& accessUnits);
// A clip as a phone's camera sends it: libx264 with zerolatency, each picture out as it goes in.
[[nodiscard]] EncoderSettings lowDelayClip(int width, int height, int frames, int keyframeInterval);

// The bytes of a sample's data buffer.
[[nodiscard]] Bytes sampleData(CMSampleBufferRef sample);
// A sample of these bytes with this description (may be null), timed at 33 ms when timed.
[[nodiscard]] CFRef<CMSampleBufferRef> sampleWithData(const Bytes& data,
                                                      CMFormatDescriptionRef format,
                                                      bool timed = false);

}  // namespace lumivar::testing
