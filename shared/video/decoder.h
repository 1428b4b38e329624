// Decoder: turns one H.264 access unit from the phone (Annex B, 4-byte start codes) into one
// compressed sample buffer: the coded slice behind a 4-byte big-endian length, the format
// description built from the message's SPS and PPS, and millisecond timing from frameRate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/cf_ref.h"
#include "platform/core_media.h"

namespace lumivar {

// Not safe for concurrent use: its owner calls decode one message after another.
class Decoder {
  public:
    // Counts decode calls; the value after this call's increment is stamped on its sample.
    uint64_t sequenceNumber = 0;
    // Presentation time of the last sample produced, in milliseconds.
    uint64_t currentTimeMsec = 0;
    // Sets the time step, 1000 / trunc(frameRate) ms. A rate below 1, not a number or infinite
    // gives no step; the step of the last usable rate is kept (33 ms before any).
    double frameRate = 30.0;

    // The sample for one message, or an empty reference when the message gives none (no SPS,
    // PPS or slice; no description yet; a slice too long for a 4-byte length). The payload is
    // read in place; only the slice is copied, once, into the sample's block.
    [[nodiscard]] CFRef<CMSampleBufferRef> decode(std::span<const uint8_t> data);
    [[nodiscard]] CFRef<CMSampleBufferRef> decode(const uint8_t* bytes, size_t length);

    // The description built from the most recent parameter sets; NULL before the first. The
    // same object for as long as the parameter sets stay the same. Not retained for the caller.
    CMFormatDescriptionRef format() const { return _format.get(); }

  private:
    void updateFormat(std::span<const uint8_t> sps, std::span<const uint8_t> pps);
    uint64_t timeStep();

    CFRef<CMFormatDescriptionRef> _format;
    uint64_t _lastStepMsec = 33;  // the step of the initial 30 frames per second
};

}  // namespace lumivar
