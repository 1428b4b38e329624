// Decoder: turns one H.264 access unit from the phone (Annex B, 4-byte start codes) into one
// compressed sample buffer: the coded slice behind a 4-byte big-endian length, the format
// description built from the message's SPS and PPS, and millisecond timing from frameRate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/frameworks/cf_allocated_block.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/core_media.h"
#include "shared/video/nal_unit_scanner.h"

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
    // The same sample for a message whose block the sample may keep, without copying the slice:
    // the slice's length is written over the start code in front of it, and the sample's data
    // are those 4 bytes and the slice, inside the message's block. The block is the decoder's in
    // every case; it goes with the sample, or at once when there is none.
    [[nodiscard]] CFRef<CMSampleBufferRef> decode(CFAllocatedBlock message, size_t length);

    // The description built from the most recent parameter sets; NULL before the first. The
    // same object for as long as the parameter sets stay the same. Not retained for the caller.
    CMFormatDescriptionRef format() const { return format_.get(); }

  private:
    // Counts the call, reads the units and updates the format; the slice to wrap, if any.
    std::optional<NALU> sliceToWrap(const uint8_t* bytes, size_t length);
    // The sample around the wrapped slice; advances the time when there is a block.
    CFRef<CMSampleBufferRef> sampleOf(CFRef<CMBlockBufferRef> block);
    void updateFormat(std::span<const uint8_t> sps, std::span<const uint8_t> pps);
    uint64_t timeStep();

    CFRef<CMFormatDescriptionRef> format_;
    uint64_t lastStepMsec_ = 33;  // the step of the initial 30 frames per second
};

}  // namespace lumivar
