/*
 * Feeds small hand-built H.264 messages to Decoder and reads the resulting samples back through
 * the CoreMedia getters. Messages are put together from the constant units below, with a start
 * code before each. Sequence number, time, description and last time step live on in a Decoder, so
 * table cases start with fresh ones, while tests of what carries over send several messages
 * through the same one. The copying and the adopting decode are also run side by side on equal
 * input and must stay in step.
 */
#include "shared/video/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "platform/testing/lazy_memory.h"
#include "shared/video/annex_b.h"

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// Parameter sets from libx264 (core 164): 640x480 Constrained Baseline (preset ultrafast) and
// 1920x1080 High (preset veryfast), NAL header byte first.
const Bytes kSps480p{0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xf6, 0x84, 0x00, 0x00, 0x03,
                     0x00, 0x04, 0x00, 0x00, 0x03, 0x00, 0xf0, 0x3c, 0x58, 0xba, 0x80};
const Bytes kPps480p{0x68, 0xce, 0x0f, 0xc8};
const Bytes kSps1080p{0x67, 0x64, 0x00, 0x28, 0xac, 0xb4, 0x03, 0xc0, 0x11, 0x3f, 0x2c, 0x20,
                      0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x07, 0x81, 0xe3, 0x06, 0x54};
const Bytes kPps1080p{0x68, 0xef, 0x0f, 0xcb};
// An SPS cut short inside its fields: no description can be made from it.
const Bytes kUnreadableSps{0x67, 0x42, 0xc0};
// A made-up IDR slice: header byte 0x65, then payload with an emulation-prevention byte.
const Bytes kIdrSlice{0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x7f};
// Neither a parameter set nor a slice, so Decoder has to pass over it on the way to the slice.
const Bytes kSei{0x06, 0x05, 0x01, 0x80};

// One access unit: each unit after a 4-byte start code.
Bytes message(std::initializer_list<const Bytes*> units) {
    Bytes out;
    // List order is stream order. A slice belongs at the end, because Decoder's scan stops at the
    // first slice and would not find parameter sets behind it.
    for (const Bytes* unit : units) {
        appendWithStartCode(out, *unit);
    }
    return out;
}

// Must stay below the units it is built from: these constants are initialized in order of
// definition. The message is 55 bytes long: four start codes (16) and units of 23, 4, 4 and 8
// bytes.
const Bytes kFrame = message({&kSps480p, &kPps480p, &kSei, &kIdrSlice});

// Copies the sample's bytes out, so the result may outlive the sample. The one pointer covers the
// total length because Decoder wraps a single contiguous block. A failed lookup gives an empty
// result, which no expected sample equals.
Bytes sampleData(CMSampleBufferRef sample) {
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
    char* data = nullptr;
    size_t length = 0;
    if (CMBlockBufferGetDataPointer(block, 0, nullptr, &length, &data) != noErr) {
        return {};
    }
    return Bytes(data, data + length);
}

// The bare value is in milliseconds, because Decoder stamps its times with a timescale of 1000.
int64_t presentationTime(CMSampleBufferRef sample) {
    return CMSampleBufferGetPresentationTimeStamp(sample).value;
}

TEST(DecoderTest, FirstSampleCarriesTheLengthPrefixedSliceAndTheFirstTimeStep) {
    Decoder decoder;
    const CFRef<CMSampleBufferRef> sample = decoder.decode(kFrame);
    ASSERT_TRUE(sample);
    // The counter is raised before the sample is made, so numbering starts at 1.
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(sample.get()), 1u);
    EXPECT_EQ(CMIOSampleBufferGetDiscontinuityFlags(sample.get()), 0u);
    EXPECT_EQ(CMSampleBufferGetNumSamples(sample.get()), 1);
    CMSampleTimingInfo timing{};
    ASSERT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), 0, &timing), noErr);
    // Decode and presentation time are the same value. The step is added before stamping, so the
    // first sample lies at 1000 / 30 = 33 ms and not at 0.
    for (const CMTime& time : {timing.presentationTimeStamp, timing.decodeTimeStamp}) {
        EXPECT_EQ(time.value, 33);
        EXPECT_EQ(time.timescale, 1000);
        EXPECT_EQ(time.flags, uint32_t{kCMTimeFlags_Valid});
        EXPECT_EQ(time.epoch, 0);
    }
    EXPECT_EQ(timing.duration.value, 33);
    EXPECT_EQ(timing.duration.timescale, 1000);

    // 4-byte big-endian length, then the slice as it was (emulation prevention untouched). The
    // SEI and the parameter sets are not in the sample.
    Bytes expected{0, 0, 0, static_cast<uint8_t>(kIdrSlice.size())};
    expected.insert(expected.end(), kIdrSlice.begin(), kIdrSlice.end());
    EXPECT_EQ(sampleData(sample.get()), expected);
    // The length field counts as sample data: 4 + 8 = 12 bytes.
    EXPECT_EQ(CMSampleBufferGetTotalSampleSize(sample.get()), expected.size());

    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample.get());
    EXPECT_EQ(format, decoder.format());
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(format), kCMVideoCodecType_H264);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(format).width, 640);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(format).height, 480);
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    size_t count = 0;
    int headerLength = 0;
    ASSERT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, &sps, &spsSize, &count,
                                                                 &headerLength),
              noErr);
    // The description holds the set from its header byte on, without the start code.
    EXPECT_EQ(Bytes(sps, sps + spsSize), kSps480p);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(headerLength, 4);
}

// The two calls use the span and the pointer overload, which must share all state. The second
// finds its parameter sets byte for byte in the stored description and builds no new one; its time
// is 33 + 33 = 66.
TEST(DecoderTest, TheSameParameterSetsKeepTheSameDescriptionObject) {
    Decoder decoder;
    const CFRef<CMSampleBufferRef> first = decoder.decode(kFrame);
    const CFRef<CMSampleBufferRef> second = decoder.decode(kFrame.data(), kFrame.size());
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(second.get()), 2u);
    EXPECT_EQ(presentationTime(second.get()), 66);
    EXPECT_EQ(CMSampleBufferGetFormatDescription(second.get()),
              CMSampleBufferGetFormatDescription(first.get()));
}

TEST(DecoderTest, NewParameterSetsGiveANewDescriptionThatStays) {
    Decoder decoder;
    ASSERT_TRUE(decoder.decode(kFrame));
    // Kept for its address only, since the decoder drops this description when the new one takes
    // over. The new one is built while the old is still held, so the two addresses cannot
    // coincide.
    CMFormatDescriptionRef before = decoder.format();
    const CFRef<CMSampleBufferRef> changed =
        decoder.decode(message({&kSps1080p, &kPps1080p, &kIdrSlice}));
    ASSERT_TRUE(changed);
    CMFormatDescriptionRef after = CMSampleBufferGetFormatDescription(changed.get());
    EXPECT_NE(after, before);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(after).width, 1920);
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(after).height, 1080);
    EXPECT_EQ(decoder.format(), after);
    // The same sets a second time must hit the comparison with the new description, not replace it
    // again.
    const CFRef<CMSampleBufferRef> next =
        decoder.decode(message({&kSps1080p, &kPps1080p, &kIdrSlice}));
    EXPECT_EQ(CMSampleBufferGetFormatDescription(next.get()), after);
}

TEST(DecoderTest, MessagesThatGiveNoSample) {
    struct Case {
        const char* name;
        Bytes message;
        uint64_t timeAfter;  // currentTimeMsec after the call
        bool formatAfter;    // a description exists after the call
    };
    // A missing SPS or PPS ends the call before the description is touched. With both present the
    // description is renewed first, and only then is the slice looked for, which is why the case
    // without a slice still leaves a format.
    const Case cases[] = {
        {"no PPS", message({&kSps480p, &kIdrSlice}), 0, false},
        {"no SPS", message({&kPps480p, &kIdrSlice}), 0, false},
        {"only a slice", message({&kIdrSlice}), 0, false},
        {"parameter sets but no slice", message({&kSps480p, &kPps480p}), 0, true},
        {"shorter than 5 bytes", {0, 0, 0, 1}, 0, false},
        {"no start code", kIdrSlice, 0, false},
        // The time step is taken before the description is looked at.
        {"an SPS that cannot be read and no description yet",
         message({&kUnreadableSps, &kPps480p, &kIdrSlice}), 33, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        EXPECT_FALSE(decoder.decode(c.message));
        // Every call counts, even one that gives nothing.
        EXPECT_EQ(decoder.sequenceNumber, 1u);
        // Time moves only once a slice has been wrapped in a block, so messages dropped earlier
        // leave it at 0.
        EXPECT_EQ(decoder.currentTimeMsec, c.timeAfter);
        EXPECT_EQ(decoder.format() != nullptr, c.formatAfter);
    }
}

TEST(DecoderTest, DroppedMessagesLeaveGapsInSequenceNumbersButNotInTime) {
    Decoder decoder;
    ASSERT_TRUE(decoder.decode(kFrame));
    EXPECT_FALSE(decoder.decode(message({&kSps480p, &kIdrSlice})));  // no PPS
    const CFRef<CMSampleBufferRef> third = decoder.decode(kFrame);
    ASSERT_TRUE(third);
    // Three calls but two samples: the number is 3, the time 2 x 33 = 66.
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(third.get()), 3u);
    EXPECT_EQ(presentationTime(third.get()), 66);
}

// A caller may send parameter sets ahead of their first picture; the description must not wait for
// a slice.
TEST(DecoderTest, ParameterSetsWithoutASliceStillRenewTheDescription) {
    Decoder decoder;
    ASSERT_TRUE(decoder.decode(kFrame));
    EXPECT_FALSE(decoder.decode(message({&kSps1080p, &kPps1080p})));
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(decoder.format()).width, 1920);
}

TEST(DecoderTest, AnUnreadableSpsKeepsThePreviousDescription) {
    Decoder decoder;
    ASSERT_TRUE(decoder.decode(kFrame));
    CMFormatDescriptionRef before = decoder.format();
    const CFRef<CMSampleBufferRef> sample =
        decoder.decode(message({&kUnreadableSps, &kPps480p, &kIdrSlice}));
    // The slice is still wrapped, now with the 480p description from the first message.
    ASSERT_TRUE(sample);
    EXPECT_EQ(CMSampleBufferGetFormatDescription(sample.get()), before);
}

// 300 is 0x012C, so two bytes of the length field are in use and a wrong byte order would show;
// the 8-byte slice fills only one. The filler holds no zero bytes, so no start code can appear
// inside the slice.
TEST(DecoderTest, SliceOf300BytesGivesA304ByteBlock) {
    Bytes slice(300, 0xAB);
    slice[0] = 0x41;  // non-IDR slice
    Decoder decoder;
    const CFRef<CMSampleBufferRef> sample = decoder.decode(message({&kSps480p, &kPps480p, &slice}));
    ASSERT_TRUE(sample);
    const Bytes data = sampleData(sample.get());
    ASSERT_EQ(data.size(), 304u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(data.begin() + 4, data.end()), slice);
}

// A message whose block the sample may keep gives the sample a copied message gives, with the
// slice where it lay in the message: after the length written over its start code.
TEST(DecoderTest, AMessageTheSampleMayKeepGivesTheSameSampleWithoutACopy) {
    Bytes bigSlice(300, 0xAB);
    bigSlice[0] = 0x41;
    // Messages that give no sample stand between the others on purpose: both decoders must treat
    // them alike as well. The times after the six calls are 33, 66, 99, 99, 99 and 132. The fifth
    // message brings the 480p description back, and the last one, with its unreadable SPS, keeps
    // it.
    const Bytes messages[] = {
        kFrame,
        message({&kSps480p, &kPps480p, &bigSlice}),
        message({&kSps1080p, &kPps1080p, &kIdrSlice}),
        message({&kPps480p, &kIdrSlice}),
        message({&kSps480p, &kPps480p}),
        message({&kUnreadableSps, &kPps480p, &kIdrSlice}),
    };
    // Each decoder sees the whole sequence, so a difference in carried state shows up in later
    // messages too.
    Decoder copying;
    Decoder adopting;
    for (const Bytes& m : messages) {
        SCOPED_TRACE(::testing::PrintToString(m.size()) + "-byte message");
        CFAllocatedBlock block = allocateBlock(m.size());
        std::memcpy(block.get(), m.data(), m.size());
        // Taken before the move, which leaves block empty. The address is still good for
        // comparison below, because a sample keeps the very same memory.
        const uint8_t* const where = block.get();
        // Reads m and not the block, whose start code the other decoder overwrites.
        const CFRef<CMSampleBufferRef> expected = copying.decode(m);
        const CFRef<CMSampleBufferRef> sample = adopting.decode(std::move(block), m.size());
        EXPECT_EQ(adopting.sequenceNumber, copying.sequenceNumber);
        EXPECT_EQ(adopting.currentTimeMsec, copying.currentTimeMsec);
        ASSERT_EQ(bool(sample), bool(expected));
        if (!sample) {
            continue;
        }
        const Bytes data = sampleData(sample.get());
        EXPECT_EQ(data, sampleData(expected.get()));
        EXPECT_EQ(CMSampleBufferGetTotalSampleSize(sample.get()), data.size());
        EXPECT_EQ(presentationTime(sample.get()), presentationTime(expected.get()));
        EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(sample.get()),
                  CMIOSampleBufferGetSequenceNumber(expected.get()));
        // Equal in content but not the same object, since each decoder builds its own description.
        EXPECT_TRUE(CMFormatDescriptionEqual(CMSampleBufferGetFormatDescription(sample.get()),
                                             CMSampleBufferGetFormatDescription(expected.get())));
        char* pointer = nullptr;
        ASSERT_EQ(CMBlockBufferGetDataPointer(CMSampleBufferGetDataBuffer(sample.get()), 0, nullptr,
                                              nullptr, &pointer),
                  noErr);
        // The slice is the last unit, so the sample's data end where the message ends and begin at
        // the slice's start code. For kFrame that is offset 55 - 12 = 43.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(pointer), where + m.size() - data.size());
    }
}

// The rate is cut to a whole number before dividing, and the quotient is cut again: 29.97 becomes
// 29 and gives 34 ms, 24 gives 41. Steps simply add up, so the third time at 24 is 123 and not
// 125. The huge rate is capped before its conversion to an integer, which could not hold it.
TEST(DecoderTest, TimeStepIsWholeMillisecondsOfTheTruncatedRate) {
    struct Case {
        double frameRate;
        int64_t times[3];
    };
    static const Case kCases[] = {
        {24, {41, 82, 123}},     {29.97, {34, 68, 102}}, {30, {33, 66, 99}},
        {50, {20, 40, 60}},      {60, {16, 32, 48}},     {120, {8, 16, 24}},
        {1, {1000, 2000, 3000}}, {1500, {0, 0, 0}},  // above 1000 frames per second the step is 0
        {1e300, {0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.frameRate);
        Decoder decoder;
        decoder.frameRate = c.frameRate;
        for (const int64_t expected : c.times) {
            const CFRef<CMSampleBufferRef> sample = decoder.decode(kFrame);
            ASSERT_TRUE(sample);
            EXPECT_EQ(presentationTime(sample.get()), expected);
        }
    }
}

// An unusable rate is tried both before any usable one, where the initial 33 ms applies, and after
// 60, where the step of 16 ms must be repeated: 16 + 16 = 32. The return to 50 then adds 20 and
// gives 52.
TEST(DecoderTest, RateWithoutAStepKeepsTheLastStep) {
    struct Case {
        const char* name;
        double frameRate;
    };
    static const Case kCases[] = {
        {"zero", 0.0},
        {"below one", 0.5},
        {"negative", -30.0},
        {"not a number", std::nan("")},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"negative infinite", -std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Decoder fresh;
        fresh.frameRate = c.frameRate;
        ASSERT_TRUE(fresh.decode(kFrame));
        EXPECT_EQ(fresh.currentTimeMsec, 33u);  // the initial 30 frames per second

        Decoder running;
        running.frameRate = 60;
        ASSERT_TRUE(running.decode(kFrame));
        running.frameRate = c.frameRate;
        ASSERT_TRUE(running.decode(kFrame));
        EXPECT_EQ(running.currentTimeMsec, 32u);
        running.frameRate = 50;  // a usable rate again takes over at once
        ASSERT_TRUE(running.decode(kFrame));
        EXPECT_EQ(running.currentTimeMsec, 52u);
    }
}

TEST(DecoderTest, ASliceTooLongForItsLengthFieldGivesNoSample) {
    // 4 GiB + 64 bytes of untouched, unreserved memory: only the headers are ever read.
    const size_t length = (size_t{1} << 32) + 64;
    const std::optional<testing::LazyMemory> memory = testing::LazyMemory::allocate(length);
    if (!memory) {
        GTEST_SKIP() << "cannot map 4 GiB of address space";
    }
    const Bytes headers = message({&kSps480p, &kPps480p, &kIdrSlice});
    // The headers take 39 bytes up to the slice, which then runs to the end of the mapping: 2^32 +
    // 64 - 39 = 2^32 + 25 bytes, just more than a 32-bit length can express. Without the extra 64
    // bytes the slice would fit.
    std::memcpy(memory->data(), headers.data(), headers.size());
    Decoder decoder;
    // The pointer overload reads the mapping where it lies; the length is rejected before a block
    // for the copy would be allocated.
    EXPECT_FALSE(decoder.decode(memory->data(), length));
    // No block, hence no time step, but the parameter sets had already been taken over.
    EXPECT_EQ(decoder.currentTimeMsec, 0u);
    EXPECT_NE(decoder.format(), nullptr);
}

}  // namespace
}  // namespace lumivar
