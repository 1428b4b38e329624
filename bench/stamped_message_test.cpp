/*
 * Checks the stamp's encoding by itself and then inside a whole message. The stamp tests cover
 * round trips and rejected bytes; the message tests build messages of exact sizes, cut them with
 * the NAL unit scanner, read the stamp back from the Decoder's sample and pin the smallest
 * accepted size.
 */
#include "bench/stamped_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/frameworks/core_media.h"
#include "shared/video/decoder.h"
#include "shared/video/nal_unit_scanner.h"

namespace lumivar::bench {
namespace {

const ParameterSets& kSets = kX264ParameterSets1080p;

TEST(StampTest, RoundTripsAndNeverWritesAZeroByte) {
    // A 64-bit number needs ten 7-bit groups, since nine hold 63 bits; two numbers make the 20
    // bytes of a stamp. The values with bit 63 set, the negative time among them, need the tenth
    // group.
    const Stamp cases[] = {
        {0, 0},
        {1, 1},
        {UINT64_MAX, INT64_MAX},
        {1ull << 63, -1},
        {0x0123456789abcdefull, 0x7edcba9876543210ll},
    };
    for (const Stamp& stamp : cases) {
        SCOPED_TRACE(std::to_string(stamp.sequence) + " " + std::to_string(stamp.sentNanos));
        std::array<uint8_t, kStampSize> bytes{};
        writeStamp(bytes, stamp);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 0);
        EXPECT_EQ(readStamp(bytes), stamp);
    }
}

TEST(StampTest, BytesThatAreNoStampReadAsNone) {
    std::array<uint8_t, kStampSize> bytes{};
    writeStamp(bytes, {7, 9});
    EXPECT_FALSE(readStamp(std::span(bytes.data(), kStampSize - 1)));
    bytes[3] = 0x7f;  // a group without its marker bit
    EXPECT_FALSE(readStamp(bytes));
}

// What the benchmark relies on: the message has the asked size, is cut into SPS, PPS and one
// slice, and the stamp written into it comes out of the Decoder's sample where the client reads.
TEST(StampedMessageTest, StampSurvivesIntoTheDecodedSample) {
    const size_t sizes[] = {64, 100'000, 4u << 20};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        auto message = makeStampedMessage(kSets, size);
        ASSERT_TRUE(message);
        ASSERT_EQ(message->bytes.size(), size);
        const Stamp stamp{42, 123'456'789'012};
        writeStamp(std::span<uint8_t, kStampSize>(message->bytes.data() + message->stampOffset,
                                                  kStampSize),
                   stamp);

        const auto units = scanNALUnits(message->bytes.data(), message->bytes.size());
        ASSERT_EQ(units.size(), 3u);
        EXPECT_EQ(units[2].type, kNALUTypeIDRSlice);
        // The slice running to the end of the message shows that nothing in the stamp or filler
        // was taken for a start code.
        EXPECT_EQ(*units[2].end, static_cast<int64_t>(size));

        Decoder decoder;
        CFRef<CMSampleBufferRef> sample = decoder.decode(message->bytes);
        ASSERT_TRUE(sample);
        char* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(sample.get()), 0, &length,
                                              nullptr, &data),
                  noErr);
        // Checked first because the unsigned subtraction below would wrap for a shorter sample.
        ASSERT_GT(length, kSampleStampOffset);
        const auto* at = reinterpret_cast<const uint8_t*>(data) + kSampleStampOffset;
        EXPECT_EQ(readStamp(std::span(at, length - kSampleStampOffset)), stamp);
    }
}

TEST(StampedMessageTest, SizeTooSmallForHeadersAndStampGivesNone) {
    // Three 4-byte start codes, the slice's header byte and the stamp take 12 + 1 + 20 = 33 bytes
    // on top of the two sets. At exactly this size no room is left for filler, and the message
    // must still be made.
    const size_t smallest = 3 * 4 + kSets.sps.size() + kSets.pps.size() + 1 + kStampSize;
    EXPECT_FALSE(makeStampedMessage(kSets, smallest - 1));
    EXPECT_TRUE(makeStampedMessage(kSets, smallest));
}

}  // namespace
}  // namespace lumivar::bench
