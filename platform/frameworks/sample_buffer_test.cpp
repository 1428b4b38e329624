/*
 * Checks sample buffers against one 300-byte block and one video format description, which the
 * fixture makes afresh for each test. Most tests build a sample through the fixture's helper and
 * compare what the getters return with values worked out by hand. Others look at retain counts, at
 * arguments that must be refused, and at attachments requested by one thread or by several at
 * once. The block's size sets the limit in the tests of sample sizes, so changing it means
 * reworking those numbers.
 */
#include "platform/frameworks/sample_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/frameworks/cf_dictionary.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/core_foundation.h"

namespace lumivar {
namespace {

constexpr FourCharCode k420v = 0x34323076;

class SampleBufferTest : public ::testing::Test {
  protected:
    // No memory is passed in, and the flag has the 300 bytes allocated at once. The assertions are
    // fatal because the tests cannot run without both objects.
    void SetUp() override {
        ASSERT_EQ(
            CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 300, nullptr, nullptr, 0, 300,
                                               kCMBlockBufferAssureMemoryNowFlag, block.out()),
            noErr);
        ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, k420v, 640, 480, nullptr, format.out()),
                  noErr);
    }

    // Empty vectors stand for 0 entries, whatever pointer data() gives for them. When a failure is
    // expected, the returned reference should be empty. The sequence number is fixed at 7 with no
    // discontinuity flags, so a test of those values must make the call itself.
    CFRef<CMSampleBufferRef> create(uint32_t samples, std::vector<CMSampleTimingInfo> timing,
                                    std::vector<size_t> sizes, OSStatus expected = noErr) {
        CFRef<CMSampleBufferRef> sample;
        EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block.get(), format.get(), samples,
                                         static_cast<uint32_t>(timing.size()), timing.data(),
                                         static_cast<uint32_t>(sizes.size()), sizes.data(), 7, 0,
                                         sample.out()),
                  expected);
        return sample;
    }

    // Each test starts with one reference to each object here, and may drop it early to see
    // whether a sample keeps the object alive.
    CFRef<CMBlockBufferRef> block;
    CFRef<CMFormatDescriptionRef> format;
};

// Compares field by field, not as points in time: 1/2 and 2/4 would count as different. That is
// intended for values that should come back unchanged.
bool sameTime(CMTime a, CMTime b) {
    return a.value == b.value && a.timescale == b.timescale && a.flags == b.flags &&
           a.epoch == b.epoch;
}

TEST_F(SampleBufferTest, OneSampleHandsBackWhatItWasMadeOf) {
    // The fields are duration, presentation time and decode time, in that order. The duration
    // differs from the two stamps, so mixing it up with either would show.
    const CMSampleTimingInfo timing{CMTimeMake(33, 1000), CMTimeMake(66, 1000),
                                    CMTimeMake(66, 1000)};
    // Fills the block exactly, which shows that the size limit itself is still allowed.
    const size_t size = 300;
    CFRef<CMSampleBufferRef> sample;
    ASSERT_EQ(CMIOSampleBufferCreate(nullptr, block.get(), format.get(), 1, 1, &timing, 1, &size,
                                     42, 0x5, sample.out()),
              noErr);
    EXPECT_EQ(CFGetTypeID(sample.get()), CMSampleBufferGetTypeID());
    EXPECT_EQ(CMSampleBufferGetDataBuffer(sample.get()), block.get());
    EXPECT_EQ(CMSampleBufferGetFormatDescription(sample.get()), format.get());
    EXPECT_EQ(CMSampleBufferGetImageBuffer(sample.get()), nullptr);
    EXPECT_EQ(CMSampleBufferGetNumSamples(sample.get()), 1);
    EXPECT_TRUE(
        sameTime(CMSampleBufferGetPresentationTimeStamp(sample.get()), CMTimeMake(66, 1000)));
    EXPECT_TRUE(sameTime(CMSampleBufferGetDecodeTimeStamp(sample.get()), CMTimeMake(66, 1000)));
    EXPECT_TRUE(sameTime(CMSampleBufferGetDuration(sample.get()), CMTimeMake(33, 1000)));
    EXPECT_EQ(CMSampleBufferGetTotalSampleSize(sample.get()), 300u);
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(sample.get()), 42u);
    EXPECT_EQ(CMIOSampleBufferGetDiscontinuityFlags(sample.get()), 0x5u);
}

TEST_F(SampleBufferTest, HoldsItsDataBufferAndDescriptionUntilReleased) {
    // Counts are taken before and after, as only the difference of one per object matters, not the
    // absolute values.
    const CFIndex blockCount = CFGetRetainCount(block.get());
    const CFIndex formatCount = CFGetRetainCount(format.get());
    CFRef<CMSampleBufferRef> sample = create(1, {}, {300});
    EXPECT_EQ(CFGetRetainCount(block.get()), blockCount + 1);
    EXPECT_EQ(CFGetRetainCount(format.get()), formatCount + 1);
    // The creator may drop its references at once; the sample keeps the objects alive.
    CMBlockBufferRef rawBlock = block.get();
    // From here the sample holds the references that keep both objects alive; rawBlock serves only
    // to compare addresses.
    block.reset();
    format.reset();
    EXPECT_EQ(CMBlockBufferGetDataLength(CMSampleBufferGetDataBuffer(sample.get())), 300u);
    EXPECT_EQ(CMSampleBufferGetDataBuffer(sample.get()), rawBlock);
}

TEST_F(SampleBufferTest, TimingAndSizesPerSample) {
    const CMSampleTimingInfo first{CMTimeMake(10, 1000), CMTimeMake(100, 1000),
                                   CMTimeMake(90, 1000)};
    const CMSampleTimingInfo second{CMTimeMake(20, 1000), CMTimeMake(110, 1000),
                                    CMTimeMake(100, 1000)};
    struct Case {
        const char* name;
        std::vector<CMSampleTimingInfo> timing;
        std::vector<size_t> sizes;
        int64_t secondPresentation;
        int64_t secondDecode;
        int64_t totalDuration;
        size_t secondSize;
        size_t totalSize;
    };
    // With one entry, sample 1 is one duration of 10 after the first: 100 + 10 = 110 and 90 + 10 =
    // 100. The totals are 3 * 10 = 30 and 3 * 100 = 300. With an entry each, sample 1 is read
    // straight from the second entry, and the totals are 10 + 20 + 20 = 50 and 50 + 60 + 70 = 180.
    const Case cases[] = {
        {"one entry for all three", {first}, {100}, 110, 100, 30, 100, 300},
        {"one entry each", {first, second, second}, {50, 60, 70}, 110, 100, 50, 60, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFRef<CMSampleBufferRef> sample = create(3, c.timing, c.sizes);
        ASSERT_TRUE(sample);
        CMSampleTimingInfo info{};
        ASSERT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), 1, &info), noErr);
        EXPECT_EQ(info.presentationTimeStamp.value, c.secondPresentation);
        EXPECT_EQ(info.decodeTimeStamp.value, c.secondDecode);
        EXPECT_EQ(CMSampleBufferGetDuration(sample.get()).value, c.totalDuration);
        EXPECT_EQ(CMSampleBufferGetSampleSize(sample.get(), 1), c.secondSize);
        EXPECT_EQ(CMSampleBufferGetTotalSampleSize(sample.get()), c.totalSize);
        // Index 3 is the first past the end. Index -1 has to be refused while still signed, before
        // it could turn into a huge unsigned position.
        EXPECT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), 3, &info),
                  kCMSampleBufferError_SampleIndexOutOfRange);
        EXPECT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), -1, &info),
                  kCMSampleBufferError_SampleIndexOutOfRange);
        EXPECT_EQ(CMSampleBufferGetSampleSize(sample.get(), 3), 0u);
    }
}

TEST_F(SampleBufferTest, WithoutTimingTheTimesAreInvalid) {
    CFRef<CMSampleBufferRef> sample = create(1, {}, {});
    ASSERT_TRUE(sample);
    // Only the valid flag is tested, since the other fields of an invalid time carry no meaning.
    EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(sample.get()).flags & kCMTimeFlags_Valid, 0u);
    EXPECT_EQ(CMSampleBufferGetDuration(sample.get()).flags & kCMTimeFlags_Valid, 0u);
    CMSampleTimingInfo info{};
    // Index 0 is in range for one sample, so the error can come only from the missing timing.
    EXPECT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), 0, &info),
              kCMSampleBufferError_BufferHasNoSampleTimingInfo);
    EXPECT_EQ(CMSampleBufferGetTotalSampleSize(sample.get()), 0u);
}

TEST_F(SampleBufferTest, RejectsBadArguments) {
    const CMSampleTimingInfo timing{CMTimeMake(1, 30), CMTimeMake(0, 30), CMTimeMake(0, 30)};
    struct Case {
        const char* name;
        uint32_t samples;
        std::vector<CMSampleTimingInfo> timing;
        std::vector<size_t> sizes;
    };
    // The size cases go just past the 300 bytes: 200 + 101 is 301 and 4 * 76 is 304. SIZE_MAX + 2
    // would wrap to 1 and seem to fit, so it tests that the sum is checked before each addition.
    const Case cases[] = {
        {"two timing entries for three samples", 3, {timing, timing}, {}},
        {"two size entries for three samples", 3, {}, {1, 2}},
        {"sizes beyond the data", 2, {}, {200, 101}},
        {"one size for all beyond the data", 4, {}, {76}},
        {"a size that wraps the total", 2, {}, {SIZE_MAX, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(create(c.samples, c.timing, c.sizes, kCMPlatformParamErr));
    }
    // A non-null marker that is never dereferenced; finding NULL afterwards proves that the failed
    // call wrote to it.
    CMSampleBufferRef sample = reinterpret_cast<CMSampleBufferRef>(0x1);
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, nullptr, format.get(), 1, 0, nullptr, 0, nullptr, 0,
                                     0, &sample),
              kCMPlatformParamErr);
    EXPECT_EQ(sample, nullptr);
    // A description where the data buffer belongs, and the other way round.
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr,
                                     static_cast<CMBlockBufferRef>(
                                         const_cast<void*>(static_cast<const void*>(format.get()))),
                                     format.get(), 1, 0, nullptr, 0, nullptr, 0, 0, &sample),
              kCMPlatformParamErr);
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block.get(),
                                     reinterpret_cast<CMFormatDescriptionRef>(block.get()), 1, 0,
                                     nullptr, 0, nullptr, 0, 0, &sample),
              kCMPlatformParamErr);
    // One timing entry is announced but no array is given, which has to be caught before the entry
    // is read.
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block.get(), format.get(), 1, 1, nullptr, 0, nullptr,
                                     0, 0, &sample),
              kCMPlatformParamErr);
    EXPECT_EQ(CMIOSampleBufferCreate(nullptr, block.get(), format.get(), 1, 0, nullptr, 0, nullptr,
                                     0, 0, nullptr),
              kCMPlatformParamErr);
}

// Asking without creation must leave the buffer as it was, so the first call finds nothing and
// builds nothing.
TEST_F(SampleBufferTest, AttachmentsAreMadeOnDemandOneWritableDictionaryPerSample) {
    CFRef<CMSampleBufferRef> sample = create(2, {}, {});
    EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample.get(), false), nullptr);
    CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample.get(), true);
    ASSERT_NE(attachments, nullptr);
    ASSERT_EQ(CFArrayGetCount(attachments), 2);
    // The array hands out const pointers, but the dictionaries were created mutable, so casting
    // the const away to write is allowed.
    auto* first = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFArrayGetValueAtIndex(attachments, 0)));
    CFDictionarySetValue(first, kCMSampleAttachmentKey_DisplayImmediately, kCFBooleanTrue);
    // Later calls, with or without creation, see the same array and what was set in it.
    EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample.get(), false), attachments);
    EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample.get(), true), attachments);
    EXPECT_EQ(CFDictionaryGetValue(first, kCMSampleAttachmentKey_DisplayImmediately),
              kCFBooleanTrue);
    // The second dictionary is still empty, so the samples do not share one dictionary.
    EXPECT_EQ(
        CFDictionaryGetCount(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(attachments, 1))),
        0);
}

// Whether the threads really collide depends on scheduling, but the outcome must be the same
// either way: one array for all.
TEST_F(SampleBufferTest, ThreadsAskingForAttachmentsAtOnceGetOneArray) {
    CFRef<CMSampleBufferRef> sample = create(1, {}, {});
    CFArrayRef seen[4] = {};
    std::vector<std::thread> threads;
    for (CFArrayRef& slot : seen) {
        // Each thread writes to its own element of seen, so the writes need no lock. The element
        // and the sample are captured by reference and outlive the threads, which are joined
        // below.
        threads.emplace_back(
            [&] { slot = CMSampleBufferGetSampleAttachmentsArray(sample.get(), true); });
    }
    for (std::thread& thread : threads) {
        // Joining makes each thread's write visible here, so the results may be read only after
        // this loop.
        thread.join();
    }
    for (CFArrayRef array : seen) {
        // Needed besides the comparison, since four NULL results would also be equal to each
        // other.
        EXPECT_NE(array, nullptr);
        EXPECT_EQ(array, seen[0]);
    }
}

}  // namespace
}  // namespace lumivar
