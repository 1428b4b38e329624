#include "shared/video/decoder.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "shared/video/nal_unit_scanner.h"

namespace lumivar {
namespace {

constexpr int32_t kMillisecondTimescale = 1000;
constexpr int kLengthFieldSize = 4;

const NALU* firstOfType(const std::vector<NALU>& units, uint8_t type) {
    for (const NALU& unit : units) {
        if (unit.type == type) {
            return &unit;
        }
    }
    return nullptr;
}

const NALU* sliceOf(const std::vector<NALU>& units) {
    // The scan stops at the first slice, so a slice can only be the last unit.
    if (units.empty() || !isSliceType(units.back().type)) {
        return nullptr;
    }
    return &units.back();
}

std::span<const uint8_t> bytesOf(const uint8_t* message, const NALU& unit) {
    return {message + unit.start, static_cast<size_t>(*unit.end - unit.start)};
}

void writeLength(uint8_t* at, uint32_t size) {
    at[0] = static_cast<uint8_t>(size >> 24);
    at[1] = static_cast<uint8_t>(size >> 16);
    at[2] = static_cast<uint8_t>(size >> 8);
    at[3] = static_cast<uint8_t>(size);
}

// A block buffer over data bytes at offset in block, which it frees when it goes. On failure the
// block is still the caller's.
CFRef<CMBlockBufferRef> adoptingBuffer(uint8_t* block, size_t blockLength, size_t offset,
                                       size_t dataLength) {
    CFRef<CMBlockBufferRef> buffer;
    const OSStatus status = CMBlockBufferCreateWithMemoryBlock(
        kCFAllocatorDefault, block, blockLength, kCFAllocatorDefault, nullptr, offset, dataLength,
        kCMBlockBufferAssureMemoryNowFlag, buffer.out());
    if (status != noErr) {
        return {};
    }
    return buffer;
}

// The slice behind its 4-byte big-endian length, copied into a block of its own.
CFRef<CMBlockBufferRef> lengthPrefixedCopy(std::span<const uint8_t> slice) {
    const size_t blockLength = slice.size() + kLengthFieldSize;
    CFAllocatedBlock block(static_cast<uint8_t*>(
        CFAllocatorAllocate(kCFAllocatorDefault, static_cast<CFIndex>(blockLength), 0)));
    if (!block) {
        return {};
    }
    writeLength(block.get(), static_cast<uint32_t>(slice.size()));
    std::memcpy(block.get() + kLengthFieldSize, slice.data(), slice.size());
    CFRef<CMBlockBufferRef> buffer = adoptingBuffer(block.get(), blockLength, 0, blockLength);
    if (buffer) {
        (void)block.release();  // the buffer frees it now
    }
    return buffer;
}

// The slice behind its 4-byte big-endian length, where it lies: the length is written over the
// start code before the slice, and the buffer takes the whole message as its block. The start
// code is of no further use once the units are known and the parameter sets are copied.
CFRef<CMBlockBufferRef> lengthPrefixedInPlace(CFAllocatedBlock& message, size_t length,
                                              const NALU& slice) {
    const auto offset = static_cast<size_t>(slice.start) - kLengthFieldSize;
    const auto size = static_cast<size_t>(*slice.end - slice.start);
    writeLength(message.get() + offset, static_cast<uint32_t>(size));
    CFRef<CMBlockBufferRef> buffer =
        adoptingBuffer(message.get(), length, offset, size + kLengthFieldSize);
    if (buffer) {
        (void)message.release();  // the buffer frees it now
    }
    return buffer;
}

bool sameBytes(CMFormatDescriptionRef format, size_t index, std::span<const uint8_t> bytes) {
    const uint8_t* set = nullptr;
    size_t size = 0;
    return CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, index, &set, &size, nullptr,
                                                              nullptr) == noErr &&
           size == bytes.size() && std::memcmp(set, bytes.data(), size) == 0;
}

// format was made from exactly these two parameter sets, with 4-byte length fields.
bool holdsParameterSets(CMFormatDescriptionRef format, std::span<const uint8_t> sps,
                        std::span<const uint8_t> pps) {
    size_t count = 0;
    int headerLength = 0;
    if (format == nullptr ||
        CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, &count,
                                                           &headerLength) != noErr ||
        count != 2 || headerLength != kLengthFieldSize) {
        return false;
    }
    return sameBytes(format, 0, sps) && sameBytes(format, 1, pps);
}

}  // namespace

CFRef<CMSampleBufferRef> Decoder::decode(std::span<const uint8_t> data) {
    // The payload is already contiguous, so it is read where it lies.
    return decode(data.data(), data.size());
}

CFRef<CMSampleBufferRef> Decoder::decode(const uint8_t* bytes, size_t length) {
    const std::optional<NALU> slice = sliceToWrap(bytes, length);
    if (!slice) {
        return {};
    }
    return sampleOf(lengthPrefixedCopy(bytesOf(bytes, *slice)));
}

CFRef<CMSampleBufferRef> Decoder::decode(CFAllocatedBlock message, size_t length) {
    const std::optional<NALU> slice = sliceToWrap(message.get(), length);
    if (!slice) {
        return {};
    }
    return sampleOf(lengthPrefixedInPlace(message, length, *slice));
}

std::optional<NALU> Decoder::sliceToWrap(const uint8_t* bytes, size_t length) {
    ++sequenceNumber;
    const std::vector<NALU> units = scanNALUnits(bytes, length);
    const NALU* sps = firstOfType(units, kNALUTypeSPS);
    const NALU* pps = firstOfType(units, kNALUTypePPS);
    if (sps == nullptr || pps == nullptr) {
        return std::nullopt;
    }
    updateFormat(bytesOf(bytes, *sps), bytesOf(bytes, *pps));
    const NALU* slice = sliceOf(units);
    if (slice == nullptr || *slice->end - slice->start > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return *slice;
}

CFRef<CMSampleBufferRef> Decoder::sampleOf(CFRef<CMBlockBufferRef> block) {
    if (!block) {
        return {};
    }
    const uint64_t step = timeStep();
    currentTimeMsec += step;
    const CMSampleTimingInfo timing{
        CMTimeMake(static_cast<int64_t>(step), kMillisecondTimescale),
        CMTimeMake(static_cast<int64_t>(currentTimeMsec), kMillisecondTimescale),
        CMTimeMake(static_cast<int64_t>(currentTimeMsec), kMillisecondTimescale),
    };
    if (!format_) {
        return {};
    }
    const size_t sampleSize = CMBlockBufferGetDataLength(block.get());
    CFRef<CMSampleBufferRef> sample;
    (void)CMIOSampleBufferCreate(kCFAllocatorDefault, block.get(), format_.get(), 1, 1, &timing, 1,
                                 &sampleSize, sequenceNumber, kCMIOSampleBufferNoDiscontinuities,
                                 sample.out());
    return sample;
}

void Decoder::updateFormat(std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
    // A description built from the very same bytes would equal the stored one and be dropped,
    // so the common case, an unchanged stream, skips building it.
    if (holdsParameterSets(format_.get(), sps, pps)) {
        return;
    }
    // The description copies the parameter sets, so they are passed where they lie in the
    // message. A set that cannot be read leaves the previous description in use.
    const uint8_t* const pointers[] = {sps.data(), pps.data()};
    const size_t sizes[] = {sps.size(), pps.size()};
    CFRef<CMFormatDescriptionRef> made;
    (void)CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, pointers,
                                                              sizes, kLengthFieldSize, made.out());
    if (made && !(format_ && CMFormatDescriptionEqual(format_.get(), made.get()))) {
        format_ = std::move(made);
    }
}

uint64_t Decoder::timeStep() {
    // Read once per call. Rates above 1000 give a step of 0: every sample then has one time.
    const double rate = frameRate;
    if (!std::isfinite(rate) || rate < 1.0) {
        return lastStepMsec_;
    }
    const uint64_t framesPerSecond =
        rate >= 1e9 ? uint64_t{1'000'000'000} : static_cast<uint64_t>(rate);
    lastStepMsec_ = 1000 / framesPerSecond;
    return lastStepMsec_;
}

}  // namespace lumivar
