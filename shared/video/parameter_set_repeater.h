// ParameterSetRepeater: writes access units in the form the phone sends them, each opening with
// the stream's latest SPS and PPS, so that a viewer can start (or renew its format) from any
// message. Encoders and recorded files carry the parameter sets before IDR pictures only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shared/video/annex_b.h"

namespace lumivar {

// One per stream: it keeps copies of the last SPS and PPS it saw.
class ParameterSetRepeater {
  public:
    // The access unit whose units (in stream order) point into stream: the latest SPS and PPS
    // (the unit's own, else the last ones before it), then every other unit but access unit
    // delimiters (which would have to come first, where the parameter sets now are), each behind
    // 00 00 00 01. Empty while no SPS and PPS has been seen: nothing could decode the unit.
    [[nodiscard]] std::vector<uint8_t> accessUnit(std::span<const uint8_t> stream,
                                                  std::span<const AnnexBUnit> units);
    // The same for an access unit given as an Annex B stream of its own.
    [[nodiscard]] std::vector<uint8_t> accessUnit(std::span<const uint8_t> annexB);

  private:
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
};

}  // namespace lumivar
