// The sample builder on arbitrary access units, with the SPS and PPS parsing of the format
// description underneath. The input is split into several messages at a marker byte sequence, so
// one run sees a description kept, replaced and reused across messages; the first byte picks the
// frame rate, including the unusable ones. Every sample must hold exactly the length-prefixed
// slice it claims and a description whose picture size is positive, and a second decoder that
// is handed each message's block to keep must give the same samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "platform/readers/byte_reader.h"
#include "shared/video/decoder.h"
#include "shared/video/nal_unit_type.h"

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
    lumivar::ByteReader reader(reinterpret_cast<const uint8_t*>(bytes), length);
    check(reader.u32be() == length - 4);
    check(lumivar::isSliceType(lumivar::nalUnitType(reader.u8())));
    const CMVideoDimensions size =
        CMVideoFormatDescriptionGetDimensions(CMSampleBufferGetFormatDescription(sample));
    check(size.width > 0 && size.height > 0);
}

bool sameData(CMSampleBufferRef a, CMSampleBufferRef b) {
    CMBlockBufferRef first = CMSampleBufferGetDataBuffer(a);
    CMBlockBufferRef second = CMSampleBufferGetDataBuffer(b);
    const size_t length = CMBlockBufferGetDataLength(first);
    char* x = nullptr;
    char* y = nullptr;
    return length == CMBlockBufferGetDataLength(second) &&
           CMBlockBufferGetDataPointer(first, 0, nullptr, nullptr, &x) == noErr &&
           CMBlockBufferGetDataPointer(second, 0, nullptr, nullptr, &y) == noErr &&
           std::memcmp(x, y, length) == 0;
}

// The message in a block of its own, as the link hands it over.
lumivar::CFAllocatedBlock blockOf(std::span<const uint8_t> message) {
    lumivar::CFAllocatedBlock block = lumivar::allocateBlock(message.size());
    if (!message.empty()) {
        std::memcpy(block.get(), message.data(), message.size());
    }
    return block;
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
    lumivar::Decoder adopting;
    decoder.frameRate = kRates[data[0] % std::size(kRates)];
    adopting.frameRate = decoder.frameRate;
    const uint8_t* end = data + size;
    const uint8_t* p = data + 1;
    uint64_t lastTime = 0;
    while (p <= end) {
        const uint8_t* stop = nextMessage(p, end);
        const std::span<const uint8_t> message(p, static_cast<size_t>(stop - p));
        auto sample = decoder.decode(message);
        auto adopted = adopting.decode(blockOf(message), message.size());
        check(bool(sample) == bool(adopted));
        if (sample) {
            checkSample(sample.get());
            check(CMSampleBufferGetFormatDescription(sample.get()) == decoder.format());
            check(sameData(sample.get(), adopted.get()));
        }
        check(adopting.currentTimeMsec == decoder.currentTimeMsec);
        check(decoder.currentTimeMsec >= lastTime);
        lastTime = decoder.currentTimeMsec;
        if (stop == end) {
            break;
        }
        p = stop + 4;
    }
    return 0;
}
