// The sample builder on arbitrary access units, with the SPS and PPS parsing of the format
// description underneath. The input is split into several messages at a marker byte sequence, so
// one run sees a description kept, replaced and reused across messages; the first byte picks the
// frame rate, including the unusable ones. Every sample must hold exactly the length-prefixed
// slice it claims and a description whose picture size is positive.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "shared/video/decoder.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr double kRates[] = {30.0,
                             24.0,
                             29.97,
                             60.0,
                             120.0,
                             1500.0,
                             0.0,
                             0.5,
                             -1.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};

void checkSample(CMSampleBufferRef sample) {
    CMBlockBufferRef data = CMSampleBufferGetDataBuffer(sample);
    const size_t length = CMBlockBufferGetDataLength(data);
    check(length >= 5);
    char* bytes = nullptr;
    size_t contiguous = 0;
    check(CMBlockBufferGetDataPointer(data, 0, &contiguous, nullptr, &bytes) == noErr);
    check(contiguous == length);
    uint32_t prefix = 0;
    std::memcpy(&prefix, bytes, 4);
    prefix = __builtin_bswap32(prefix);
    check(prefix == length - 4);
    const uint8_t nalType = static_cast<uint8_t>(bytes[4]) & 0x1F;
    check(nalType == 1 || nalType == 5);
    const CMVideoDimensions size =
        CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    check(size.width > 0 && size.height > 0);
}

// Messages are separated by the bytes "MSG|", which no start code contains.
const uint8_t* nextMessage(const uint8_t* begin, const uint8_t* end) {
    static constexpr uint8_t marker[] = {'M', 'S', 'G', '|'};
    for (const uint8_t* p = begin; p + sizeof marker <= end; ++p) {
        if (std::memcmp(p, marker, sizeof marker) == 0) {
            return p;
        }
    }
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    lumivar::Decoder decoder;
    decoder.frameRate = kRates[data[0] % std::size(kRates)];
    const uint8_t* end = data + size;
    const uint8_t* p = data + 1;
    uint64_t lastTime = 0;
    while (p <= end) {
        const uint8_t* stop = nextMessage(p, end);
        auto sample = decoder.decode(std::span<const uint8_t>(p, static_cast<size_t>(stop - p)));
        if (sample) {
            checkSample(sample.get());
            check(CMSampleBufferGetFormatDescription(sample.get()) == decoder.format());
        }
        check(decoder.currentTimeMsec >= lastTime);
        lastTime = decoder.currentTimeMsec;
        if (stop == end) {
            break;
        }
        p = stop + 4;
    }
    return 0;
}
