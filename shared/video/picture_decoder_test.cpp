/*
 * Feeds H.264 clips to PictureDecoder and compares the pictures byte for byte with those
 * libavcodec makes of the same stream. Access units are encoded first, then wrapped into sample
 * buffers by Decoder, which plays the phone, and only those samples reach the decoder under test.
 * The clips used by several tests are built once and shared read-only, so a test that damages a
 * sample works on a copy. Beyond the pictures, the tests read the thread count, the two counters
 * and the captured log, where an extra line reveals an unexpected reopening or thread change.
 */
#include "shared/video/picture_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/system_log.h"
#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "shared/video/testing/picture_bytes.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<CFRef<CMSampleBufferRef>>;

// The phone's samples for the access units, as the plug-in's client receives them.
Samples samplesOf(const std::vector<Bytes>& accessUnits, Decoder& decoder) {
    Samples samples;
    for (const Bytes& unit : accessUnits) {
        // The caller's decoder carries over from one unit to the next and from one call to the
        // next, so two clips passed through the same one form a single stream.
        samples.push_back(decoder.decode(unit));
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns samples.
        EXPECT_TRUE(samples.back());
    }
    return samples;
}

// A new Decoder for each call, so two calls on the same clip give equal format descriptions in
// different objects. The test of equal descriptions depends on that.
Samples samplesOf(const std::vector<Bytes>& accessUnits) {
    Decoder decoder;
    return samplesOf(accessUnits, decoder);
}

// Six pictures of 160 x 120, IDR pictures at 0 and 3, and libavcodec's pictures of them.
struct TwoIdrClip {
    // Members are initialised in the order they are declared, and the two below read accessUnits,
    // so it has to stay first.
    std::vector<Bytes> accessUnits = testing::encodeH264Clip(testing::lowDelayClip(160, 120, 6, 3));
    std::vector<Bytes> pictures = testing::oraclePictures(accessUnits);
    Samples samples = samplesOf(accessUnits);
};

// Built at the first call and kept for the whole run, so the encoding and the reference decode are
// paid for once.
const TwoIdrClip& twoIdrClip() {
    static const TwoIdrClip clip;
    return clip;
}

// 40 pictures of 2560 x 1440, IDR pictures at 0 and 35, sent at 1000 pictures a second, where
// no decoder keeps up; libavcodec's pictures of them.
struct FastWideClip {
    // The second IDR picture has to come after the 30 decode times the decoder averages before it
    // may add a thread. Those are complete at picture 29, so the change falls on 35, and pictures
    // 35 to 39 show what follows it.
    std::vector<Bytes> accessUnits =
        testing::encodeH264Clip(testing::lowDelayClip(2560, 1440, 40, 35));
    std::vector<Bytes> pictures = testing::oraclePictures(accessUnits);
    // The rate has to be set before the first sample is made, hence a lambda instead of the
    // one-argument samplesOf. At 1000 pictures a second a period is 1 ms, far less than a picture
    // of this size takes.
    Samples samples = [this] {
        Decoder phone;
        phone.frameRate = 1000;
        return samplesOf(accessUnits, phone);
    }();
};

const FastWideClip& fastWideClip() {
    static const FastWideClip clip;
    return clip;
}

// Log lines of the video category while it lives.
class VideoLog {
  public:
    VideoLog() {
        // The callback holds a pointer to this object, so the object must stay where it is while
        // the capture is set; the mutex member already rules out copying and moving.
        setSystemLogCapture([this](LogLevel, std::string_view subsystem, std::string_view category,
                                   std::string_view message) {
            if (subsystem == "com.Quellbrook.Lumivar" && category == "video") {
                const std::lock_guard<std::mutex> lock(mutex_);
                // The message is only a view, so its text is copied before the callback returns.
                lines_.emplace_back(message);
            }
        });
    }
    // The destructor's body runs before the members are destroyed, so the capture is taken away
    // while the mutex and the lines still exist.
    ~VideoLog() { setSystemLogCapture({}); }
    // Returns a copy made under the lock, so a caller can look through it while logging goes on.
    std::vector<std::string> lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// At 160 x 120 frameThreadsFor gives 1 whatever the cores, so even a slow machine cannot add a
// thread here, and each sample has to give its own picture at once.
TEST(PictureDecoderTest, EveryPictureOfThePhonesClipEqualsLibavcodecsDecodeOfTheStream) {
    const std::vector<Bytes>& clip = testing::smallPhoneClip();
    const std::vector<Bytes> expected = testing::oraclePictures(clip);
    ASSERT_EQ(expected.size(), clip.size());
    VideoLog log;
    PictureDecoder decoder(8);
    // No context exists until the first sample brings a description.
    EXPECT_EQ(decoder.frameThreads(), 0);
    const Samples samples = samplesOf(clip);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const DecodedPicture picture = decoder.decode(samples[i].get());
        ASSERT_TRUE(picture.frame);
        EXPECT_EQ(picture.frame->width, 160);
        EXPECT_EQ(picture.frame->height, 120);
        // The raw value can be compared with milliseconds only because these samples count time in
        // thousandths of a second; the decoder itself computes value * 1000 / timescale.
        EXPECT_EQ(picture.presentationTimeMs,
                  CMSampleBufferGetPresentationTimeStamp(samples[i].get()).value);
        EXPECT_EQ(testing::visibleBytes(*picture.frame), expected[i]);
    }
    EXPECT_EQ(decoder.picturesDecoded(), clip.size());
    EXPECT_EQ(decoder.samplesRefused(), 0u);
    EXPECT_EQ(decoder.frameThreads(), 1);
    // One line for the one opening, none per picture.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("1 frame thread"), std::string::npos) << log.lines()[0];
}

// Comparing only at the end also shows that decoding a later picture does not overwrite an earlier
// one that is still held.
TEST(PictureDecoderTest, PicturesOutliveTheDecoderAndEachOther) {
    const Samples samples = samplesOf(testing::smallPhoneClip());
    const std::vector<Bytes> expected = testing::oraclePictures(testing::smallPhoneClip());
    std::vector<DecodedPicture> kept;
    {
        // The codec context goes at the end of this block. Each kept picture owns an AVFrame whose
        // reference-counted buffers must last without it.
        PictureDecoder decoder(1);
        for (const CFRef<CMSampleBufferRef>& sample : samples) {
            kept.push_back(decoder.decode(sample.get()));
        }
    }
    ASSERT_EQ(kept.size(), expected.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i].frame);
        EXPECT_EQ(testing::visibleBytes(*kept[i].frame), expected[i]) << "picture " << i;
    }
}

TEST(PictureDecoderTest, NewParameterSetsMidStreamReopenAtTheNewSize) {
    const std::vector<Bytes> small = testing::encodeH264Clip(testing::lowDelayClip(160, 120, 3, 0));
    const std::vector<Bytes> large = testing::encodeH264Clip(testing::lowDelayClip(320, 240, 3, 0));
    std::vector<Bytes> expected = testing::oraclePictures(small);
    const std::vector<Bytes> expectedLarge = testing::oraclePictures(large);
    // One list for both clips, so index i means the same picture in samples and in expected: 0 to
    // 2 are small, 3 to 5 large.
    expected.insert(expected.end(), expectedLarge.begin(), expectedLarge.end());
    // One phone, one stream: the second clip's parameter sets give the samples a new
    // description.
    Decoder phone;
    Samples samples = samplesOf(small, phone);
    const Samples largeSamples = samplesOf(large, phone);
    samples.insert(samples.end(), largeSamples.begin(), largeSamples.end());
    // Confirms that the description really changes between the clips; with the same object the
    // decoder would return early from useFormat and nothing would be reopened.
    ASSERT_NE(CMSampleBufferGetFormatDescription(samples[2].get()),
              CMSampleBufferGetFormatDescription(samples[3].get()));

    VideoLog log;
    PictureDecoder decoder(4);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const DecodedPicture picture = decoder.decode(samples[i].get());
        ASSERT_TRUE(picture.frame);
        EXPECT_EQ(picture.frame->width, i < 3 ? 160 : 320);
        EXPECT_EQ(testing::visibleBytes(*picture.frame), expected[i]);
    }
    EXPECT_EQ(decoder.samplesRefused(), 0u);
    // One line for each opening: the first sample's and the one at the new size.
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(PictureDecoderTest, AnEqualDescriptionInANewObjectKeepsTheDecoderAndItsReferences) {
    const TwoIdrClip& clip = twoIdrClip();
    // A second stream object for the same clip: equal descriptions, other objects. Its P
    // pictures decode only if the references of the first stream's pictures are still there.
    const Samples other = samplesOf(clip.accessUnits);
    // Different pointers make useFormat go past its quick pointer check to the comparison of
    // contents, which is the path under test.
    ASSERT_NE(CMSampleBufferGetFormatDescription(other[1].get()),
              CMSampleBufferGetFormatDescription(clip.samples[0].get()));
    VideoLog log;
    PictureDecoder decoder(1);
    ASSERT_TRUE(decoder.decode(clip.samples[0].get()).frame);
    // Stops before picture 3, an IDR picture, which would decode even in a decoder that had lost
    // its references. A reopened decoder would wait for an IDR picture and return nothing for 1
    // and 2.
    for (size_t i = 1; i < 3; ++i) {
        const DecodedPicture picture = decoder.decode(other[i].get());
        ASSERT_TRUE(picture.frame) << "picture " << i;
        EXPECT_EQ(testing::visibleBytes(*picture.frame), clip.pictures[i]) << "picture " << i;
    }
    EXPECT_EQ(log.lines().size(), 1u);
}

// A sample's slice data overwritten: the length fields still add up, libavcodec finds the
// damage.
Bytes damagedSlice(Bytes data) {
    // The first eight bytes stay as they are: the four-byte length field, the NAL unit header and
    // the start of the slice. So unitTypesOf still accepts the sample and the damage is left for
    // libavcodec to find. XOR with a nonzero value changes each byte it touches.
    for (size_t i = 8; i < data.size(); i += 3) {
        data[i] = static_cast<uint8_t>(data[i] ^ 0xA5);
    }
    return data;
}

// A sample cut short: its length field runs past the end, so libavcodec never sees it.
Bytes cutShort(Bytes data) {
    // The length field still gives the full size, more than the bytes left after it, so
    // unitTypesOf returns nothing and the sample is refused before it is sent.
    data.resize(data.size() / 2);
    return data;
}

TEST(PictureDecoderTest, ARefusedSampleIsCountedAndTheNextIdrPictureRecovers) {
    const TwoIdrClip& clip = twoIdrClip();
    struct Case {
        const char* name;
        Bytes (*damage)(Bytes);
    };
    const Case cases[] = {{"damaged slice", damagedSlice}, {"cut short", cutShort}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PictureDecoder decoder(1);
        ASSERT_TRUE(decoder.decode(clip.samples[0].get()).frame);
        // The damaged sample keeps the original description, so the decoder stays open and only
        // the data can be the cause of the refusal.
        CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(clip.samples[1].get());
        const CFRef<CMSampleBufferRef> damaged = testing::sampleWithData(
            row.damage(testing::sampleData(clip.samples[1].get())), format, true);
        EXPECT_FALSE(decoder.decode(damaged.get()).frame);
        // The damaged slice is refused when libavcodec rejects the packet or flags the picture,
        // the short sample by the length check. Either way it counts once.
        EXPECT_EQ(decoder.samplesRefused(), 1u);
        // Picture 2 refers to picture 1, which the decoder does not have: it would come out
        // wrong, so nothing comes until the IDR picture 3.
        EXPECT_FALSE(decoder.decode(clip.samples[2].get()).frame);
        for (size_t i = 3; i < clip.samples.size(); ++i) {
            const DecodedPicture picture = decoder.decode(clip.samples[i].get());
            ASSERT_TRUE(picture.frame) << "picture " << i;
            EXPECT_EQ(testing::visibleBytes(*picture.frame), clip.pictures[i]) << "picture " << i;
        }
        // Still 1: picture 2 was dropped while waiting for an IDR picture, which is not counted as
        // a refusal.
        EXPECT_EQ(decoder.samplesRefused(), 1u);
        // Pictures 0, 3, 4 and 5.
        EXPECT_EQ(decoder.picturesDecoded(), 4u);
    }
}

TEST(PictureDecoderTest, SamplesThatCannotBeDecodedAreRefusedAndCounted) {
    const TwoIdrClip& clip = twoIdrClip();
    CMFormatDescriptionRef h264 = CMSampleBufferGetFormatDescription(clip.samples[0].get());
    const Bytes idr = testing::sampleData(clip.samples[0].get());
    CFRef<CMFormatDescriptionRef> otherCodec;
    // A valid description of another codec: open looks at the media subtype before it asks for
    // parameter sets, and gives up there.
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCFAllocatorDefault, 0x6A706567 /* 'jpeg' */, 160, 120,
                                             nullptr, otherCodec.out()),
              noErr);
    Bytes lengthPastTheEnd = idr;
    // Index 3 is the lowest byte of the big-endian length field, so the unit now asks for one byte
    // more than it has.
    lengthPastTheEnd[3] = static_cast<uint8_t>(lengthPastTheEnd[3] + 1);
    // Two bytes cannot hold a four-byte length field, so the walk over the units fails at its
    // first step.
    const Bytes cutInsideALength(idr.begin(), idr.begin() + 2);
    Bytes trailingLengthField = idr;
    // The units before it are whole; the walk fails only at the end, where two bytes remain and
    // four are needed.
    trailingLengthField.insert(trailingLengthField.end(), {0, 0});
    Bytes emptyUnit = idr;
    // A complete length field of zero. It fits the sample's size, so it takes the separate check
    // for empty units to refuse it.
    emptyUnit.insert(emptyUnit.end(), {0, 0, 0, 0});
    struct Case {
        const char* name;
        CFRef<CMSampleBufferRef> sample;
    };
    const Case cases[] = {
        {"no sample", {}},
        {"no description", testing::sampleWithData(idr, nullptr, true)},
        {"not H.264", testing::sampleWithData(idr, otherCodec.get(), true)},
        {"a length past the end", testing::sampleWithData(lengthPastTheEnd, h264, true)},
        {"cut inside the first length", testing::sampleWithData(cutInsideALength, h264, true)},
        {"half a length field at the end",
         testing::sampleWithData(trailingLengthField, h264, true)},
        {"an empty unit", testing::sampleWithData(emptyUnit, h264, true)},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        // A new decoder for each row, so the count of 1 belongs to this sample alone and the good
        // picture afterwards may be the first thing that opens a context.
        PictureDecoder decoder(1);
        EXPECT_FALSE(decoder.decode(refused.sample.get()).frame);
        EXPECT_EQ(decoder.samplesRefused(), 1u);
        // Whatever came before, a good IDR picture decodes.
        const DecodedPicture picture = decoder.decode(clip.samples[0].get());
        ASSERT_TRUE(picture.frame);
        EXPECT_EQ(testing::visibleBytes(*picture.frame), clip.pictures[0]);
    }
}

TEST(PictureDecoderTest, NothingBeforeTheFirstIdrPictureAndAfterAFlush) {
    const TwoIdrClip& clip = twoIdrClip();
    PictureDecoder decoder(1);
    // Joining mid-stream: P pictures 1 and 2 are waited out, not refused.
    EXPECT_FALSE(decoder.decode(clip.samples[1].get()).frame);
    EXPECT_FALSE(decoder.decode(clip.samples[2].get()).frame);
    const DecodedPicture idr = decoder.decode(clip.samples[3].get());
    ASSERT_TRUE(idr.frame);
    EXPECT_EQ(testing::visibleBytes(*idr.frame), clip.pictures[3]);
    // Flushing keeps the context and the description but drops the references, so picture 4 is
    // skipped although picture 3, just before it, had decoded.
    decoder.flush();
    EXPECT_FALSE(decoder.decode(clip.samples[4].get()).frame);
    // Going back to the start of the clip is fine: an IDR picture needs nothing before it, and the
    // decoder does not require timestamps to rise.
    const DecodedPicture again = decoder.decode(clip.samples[0].get());
    ASSERT_TRUE(again.frame);
    EXPECT_EQ(testing::visibleBytes(*again.frame), clip.pictures[0]);
    EXPECT_EQ(decoder.picturesDecoded(), 2u);
    // Pictures 1, 2 and 4 were skipped while waiting, and skipping leaves this counter alone.
    EXPECT_EQ(decoder.samplesRefused(), 0u);
}

TEST(PictureDecoderTest, ADecoderThatFallsBehindTakesAFrameThreadAtTheNextIdrPicture) {
    // 2560 x 1440 at 1000 pictures a second: no decoder keeps up, so after a second's worth of
    // decode times it takes a second thread, from the IDR picture at 35 on. From then on each
    // picture comes out one sample later; none is lost at the change, none comes out of order.
    const std::vector<Bytes>& expected = fastWideClip().pictures;
    const Samples& samples = fastWideClip().samples;
    VideoLog log;
    // With 8 cores the ceiling for this size and rate is 8, so there is room for another thread.
    // With one core the ceiling would be 1 and no change would come.
    PictureDecoder decoder(8);
    std::vector<DecodedPicture> pictures;
    std::vector<int> threads;
    for (const CFRef<CMSampleBufferRef>& sample : samples) {
        pictures.push_back(decoder.decode(sample.get()));
        // Read after each sample, so entry i is the count in use once sample i has been handled.
        threads.push_back(decoder.frameThreads());
    }
    EXPECT_EQ(threads[34], 1) << "one thread until the IDR picture";
    EXPECT_EQ(threads[35], 2) << "and one more from it on";
    const auto lines = log.lines();
    // There is no third line because the change clears the decode times, and the five pictures
    // from 35 on are too few to ask for another thread.
    ASSERT_EQ(lines.size(), 2u) << "the opening and the change";
    EXPECT_NE(lines[1].find("2 frame threads from the next IDR picture"), std::string::npos)
        << lines[1];

    std::vector<Bytes> shown;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].frame) {
            shown.push_back(testing::visibleBytes(*pictures[i].frame));
        }
    }
    EXPECT_FALSE(pictures[35].frame) << "the first picture of two threads comes a sample late";
    // Sample 36 brings picture 35, and so on up to sample 39, which brings picture 38. Picture 39
    // would need one more sample to push it out.
    ASSERT_EQ(shown.size(), expected.size() - 1) << "only the last stays inside the decoder";
    // Matching by position in the list of shown pictures, not by sample, is what proves that none
    // is missing in the middle.
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], expected[i]) << "picture " << i;
    }
    EXPECT_EQ(decoder.samplesRefused(), 0u);
}

TEST(PictureDecoderTest, WithoutFrameThreadsEachPictureComesOutOfItsOwnSample) {
    // The clip and rate above, where a decoder falls behind and takes a frame thread, which
    // would hold each picture back.
    const std::vector<Bytes>& expected = fastWideClip().pictures;
    const Samples& samples = fastWideClip().samples;
    VideoLog log;
    // slicesOnly fixes the ceiling at 1, so noteDecodeTime never schedules a change, however far
    // decoding falls behind.
    PictureDecoder decoder(8, DecoderThreading::slicesOnly);
    for (size_t i = 0; i < samples.size(); ++i) {
        const DecodedPicture picture = decoder.decode(samples[i].get());
        ASSERT_TRUE(picture.frame) << "sample " << i;
        EXPECT_EQ(testing::visibleBytes(*picture.frame), expected[i]) << "sample " << i;
    }
    // Slice threads are not counted here: the context may run up to 8 of them while this stays 1.
    EXPECT_EQ(decoder.frameThreads(), 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("no frame threads"), std::string::npos) << log.lines()[0];
}

TEST(PictureDecoderTest, FrameThreadsWhileBehindComeAndGoWithEveryPictureInOrder) {
    // The clip above at 1000 pictures a second, where one thread falls behind, then twice at one
    // picture a second, where it would keep up: threads from the IDR picture at 35 on, one
    // again at a later IDR picture. The pictures the two threads hold when they go come out
    // with that IDR picture's, so every picture comes out, once and in order.
    const FastWideClip& fast = fastWideClip();
    Decoder slowPhone;
    // A period of one second, so each picture that waits at most half a second adds a full second
    // to the time kept up.
    slowPhone.frameRate = 1;
    const Samples slow = samplesOf(fast.accessUnits, slowPhone);
    Samples samples = fast.samples;
    std::vector<Bytes> expected = fast.pictures;
    // Samples 0 to 39 are the fast pass, 40 to 79 and 80 to 119 the slow ones. The slow samples
    // bring an equal description in another object, so the decoder carries on across the joins.
    for (int pass = 0; pass < 2; ++pass) {
        samples.insert(samples.end(), slow.begin(), slow.end());
        expected.insert(expected.end(), fast.pictures.begin(), fast.pictures.end());
    }
    VideoLog log;
    PictureDecoder decoder(8, DecoderThreading::framesWhileBehind);
    std::vector<Bytes> shown;
    std::vector<int> threads;
    for (const CFRef<CMSampleBufferRef>& sample : samples) {
        // decodePictures rather than decode: the IDR sample at which the threads go brings the
        // held picture as well as its own, and decode would return only the newer one.
        for (const DecodedPicture& picture : decoder.decodePictures(sample.get())) {
            // No check for null: decodePictures leaves out samples that complete no picture
            // instead of adding empty entries.
            shown.push_back(testing::visibleBytes(*picture.frame));
        }
        threads.push_back(decoder.frameThreads());
    }
    EXPECT_EQ(threads[34], 1);
    EXPECT_EQ(threads[35], 2);
    // The search starts after 35, where the count rises to 2; from the beginning it would find the
    // single thread of the first samples.
    const auto letGo = std::find(threads.begin() + 36, threads.end(), 1);
    ASSERT_NE(letGo, threads.end()) << "the threads go once one keeps up";
    const auto at = static_cast<size_t>(letGo - threads.begin());
    // Ten pictures of one second each reach the ten seconds needed at about sample 49, so the next
    // IDR picture is 40 + 35 = 75. A long wait starts the count again, and then 80 + 35 = 115 in
    // the second slow pass is accepted too.
    EXPECT_TRUE(at == 75 || at == 115) << "at an IDR picture, not at " << at;
    EXPECT_EQ(threads.back(), 1);
    // All 120, unlike the test that ends on two threads: the decoder ends on one thread, which
    // holds nothing back.
    ASSERT_EQ(shown.size(), expected.size()) << "none held inside, none lost";
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], expected[i]) << "picture " << i;
    }
    EXPECT_EQ(decoder.samplesRefused(), 0u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u) << "the opening, the threads taken, the threads let go";
    EXPECT_NE(lines[1].find("2 frame threads from the next IDR picture"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("1 thread from the next IDR picture"), std::string::npos) << lines[2];
}

TEST(PictureDecoderTest, FrameThreadsForSizeRateAndCores) {
    struct Case {
        const char* name;
        int width;
        int height;
        double framesPerSecond;
        unsigned cores;
        int threads;
    };
    // 1440p60 needs 1.1 * 60 * 3686400 / 186624000 = 1.30 times one thread, so 1 + ceil(0.30 /
    // 0.75) = 2. 4K30 needs 1.47, also 2, and 4K60 needs 2.93, so 1 + ceil(1.93 / 0.75) = 4. Sizes
    // up to 1080p return 1 before the rate is looked at, and a negative side counts as 0 pixels.
    // Zero cores gives 1 here, while the constructor takes zero to mean the machine's own.
    const Case cases[] = {
        {"1080p30 decodes on one thread", 1920, 1080, 30, 8, 1},
        {"1080p60 still on one thread, for latency", 1920, 1080, 60, 8, 1},
        {"720p60", 1280, 720, 60, 8, 1},
        {"1440p30 keeps up on one thread", 2560, 1440, 30, 8, 1},
        {"1440p60 needs two", 2560, 1440, 60, 8, 2},
        {"4K30: two keep up, a third would only add a frame of delay", 3840, 2160, 30, 8, 2},
        {"4K60", 3840, 2160, 60, 8, 4},
        {"4K30 on two cores", 3840, 2160, 30, 2, 2},
        {"4K30 on one core", 3840, 2160, 30, 1, 1},
        {"4K30 on no cores counts as one", 3840, 2160, 30, 0, 1},
        {"8K60 stops at libavcodec's ceiling", 7680, 4320, 60, 64, 16},
        {"4K without a rate is taken as 30", 3840, 2160, 0, 8, 2},
        {"4K at a rate that is not a number", 3840, 2160, std::nan(""), 8, 2},
        {"no size", 0, 0, 30, 8, 1},
        {"negative size", -3840, 2160, 30, 8, 1},
    };
    for (const Case& row : cases) {
        // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
        // failed.
        EXPECT_EQ(
            PictureDecoder::frameThreadsFor(row.width, row.height, row.framesPerSecond, row.cores),
            row.threads)
            << row.name;
    }
}

}  // namespace
}  // namespace lumivar
