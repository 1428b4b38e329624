// AnnexBConverter: coded camera samples turned into H.264 byte-stream access units: every NAL
// unit behind a 4-byte start code, the description's SPS and PPS in front of each IDR picture and
// whenever the description changes. Output starts at an IDR picture, and again after restart(),
// since a decoder that joins between IDR pictures has nothing to decode.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

class AnnexBConverter {
  public:
    enum class Result {
        converted,  // out holds the access unit
        skipped,    // a picture sample, or waiting for an IDR picture: nothing to send
        corrupt,    // no H.264 description, or lengths that do not fit the bytes
    };

    // Replaces out's contents with the sample's access unit when the result is converted.
    [[nodiscard]] Result convert(CMSampleBufferRef sample, std::vector<uint8_t>& out);
    // The next access unit sent is an IDR picture with its parameter sets.
    void restart() { format_ = {}; }
    // Whether output waits for an IDR picture.
    [[nodiscard]] bool waitingForIDR() const { return !format_; }

  private:
    CFRef<CMFormatDescriptionRef> format_;  // whose parameter sets were sent last
};

}  // namespace lumivar
