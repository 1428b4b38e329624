// H.264 byte streams in Annex B form, as recorded files and encoders give them: the NAL units
// behind three- or four-byte start codes, found as offsets into the caller's bytes, and units
// written back behind the four-byte start code 00 00 00 01 that the phone link carries (and that
// the Decoder's scanner looks for). For the link's own messages, see nal_unit_scanner.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivar {

// One NAL unit of a stream; nothing is copied.
struct AnnexBUnit {
    size_t offset = 0;  // of the header byte
    size_t size = 0;    // header byte included; start code and trailing zero bytes excluded
    uint8_t type = 0;   // nal_unit_type

    // The unit's bytes in the stream it was found in.
    [[nodiscard]] std::span<const uint8_t> bytesIn(std::span<const uint8_t> stream) const {
        return stream.subspan(offset, size);
    }

    friend bool operator==(const AnnexBUnit&, const AnnexBUnit&) = default;
};

// The units in stream order. A unit starts after each 00 00 01 (a four-byte start code is that
// behind a zero_byte) and ends at the next one or at the end of the stream. Zero bytes at a
// unit's end belong to the start code or to trailing_zero_8bits, never to the unit, since a NAL
// unit's last byte is never zero. Bytes before the first start code are skipped and empty units
// left out. Emulation-prevention bytes stay in place.
[[nodiscard]] std::vector<AnnexBUnit> splitAnnexB(std::span<const uint8_t> stream);

// True when the first coded slice in the stream belongs to an IDR picture: an access unit a
// viewer can start from. Reads no further than that slice's header byte.
[[nodiscard]] bool isIdrAccessUnit(std::span<const uint8_t> stream);

// Appends 00 00 00 01 and the unit (header byte first).
inline void appendWithStartCode(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace lumivar
