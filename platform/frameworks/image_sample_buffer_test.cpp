/*
 * Tests the path from a pixel buffer through its format description to a sample buffer that holds
 * both. The helpers build blank ARGB pictures and their descriptions, and the tests check the
 * stored values, the error codes and the reference counts. The counts show who owns what: a sample
 * adds one reference to the picture, and gives it back when it goes.
 */
#include "platform/frameworks/image_sample_buffer.h"

#include <gtest/gtest.h>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/image_format_description.h"

using lumivar::CFRef;

namespace {

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and so works only in void functions.
// After a failure the caller therefore still gets a reference, which may be empty.
CFRef<CVPixelBufferRef> picture(size_t width, size_t height) {
    CFRef<CVPixelBufferRef> buffer;
    EXPECT_EQ(CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32ARGB, nullptr,
                                  buffer.out()),
              kCVReturnSuccess);
    return buffer;
}

// The result is checked for errors but returned either way, so a test that depends on it can
// assert that it is set.
CFRef<CMFormatDescriptionRef> describe(CVPixelBufferRef buffer) {
    CFRef<CMFormatDescriptionRef> description;
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(nullptr, buffer, description.out()),
              noErr);
    return description;
}

// Another kind of object where a picture belongs.
CVImageBufferRef notAPicture(CFTypeRef object) {
    // CFTypeRef points to const and CVImageBufferRef does not, so the const has to go before the
    // pointer type can change. The object itself stays what it was, which is what the type checks
    // must notice.
    return static_cast<CVImageBufferRef>(const_cast<void*>(object));
}

// The blank picture at 30 frames per second, as the camera stream stamps it.
const CMSampleTimingInfo kTiming{CMTimeMake(100, 3000), CMTimeMake(0, 3000), CMTimeMake(0, 3000)};

TEST(ImageSampleBuffer, TheDescriptionOfAPictureCarriesItsPixelFormatAndSize) {
    auto buffer = picture(960, 720);
    auto description = describe(buffer.get());
    ASSERT_TRUE(description);
    EXPECT_EQ(CMFormatDescriptionGetMediaType(description.get()),
              static_cast<CMMediaType>(kCMMediaType_Video));
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description.get()),
              static_cast<FourCharCode>(kCVPixelFormatType_32ARGB));
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description.get());
    EXPECT_EQ(size.width, 960);
    EXPECT_EQ(size.height, 720);
    EXPECT_TRUE(CMVideoFormatDescriptionMatchesImageBuffer(description.get(), buffer.get()));
    // The temporary picture lives until the end of the full expression, long enough for the call.
    // Only its size differs from the description; the pixel format is the same.
    EXPECT_FALSE(
        CMVideoFormatDescriptionMatchesImageBuffer(description.get(), picture(1920, 1080).get()));

    CFRef<CMFormatDescriptionRef> none;
    // A description is a valid platform object of the wrong type, so this reaches the type
    // comparison and not just the null check.
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(nullptr, notAPicture(description.get()),
                                                           none.out()),
              kCMPlatformParamErr);
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(nullptr, nullptr, none.out()),
              kCMPlatformParamErr);
    // Both failed calls must have left the out-pointer empty.
    EXPECT_FALSE(none);
    EXPECT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(nullptr, buffer.get(), nullptr),
              kCMPlatformParamErr);
}

TEST(ImageSampleBuffer, ASampleHoldsThePictureItsDescriptionAndItsTiming) {
    auto buffer = picture(960, 720);
    auto description = describe(buffer.get());
    CFRef<CMSampleBufferRef> sample;
    // Sequence number 7 and discontinuity flags 3 differ, so swapping the two arguments would show
    // up in the checks below.
    ASSERT_EQ(CMIOSampleBufferCreateForImageBuffer(nullptr, buffer.get(), description.get(),
                                                   &kTiming, 7, 3, sample.out()),
              noErr);
    EXPECT_EQ(CMSampleBufferGetImageBuffer(sample.get()), buffer.get());
    // One reference belongs to this test and one to the sample.
    EXPECT_EQ(CFGetRetainCount(buffer.get()), 2);
    EXPECT_EQ(CMSampleBufferGetFormatDescription(sample.get()), description.get());
    // The picture takes the place of coded bytes, so there is no block buffer.
    EXPECT_EQ(CMSampleBufferGetDataBuffer(sample.get()), nullptr);
    EXPECT_EQ(CMSampleBufferGetNumSamples(sample.get()), 1);
    EXPECT_EQ(CMIOSampleBufferGetSequenceNumber(sample.get()), 7u);
    EXPECT_EQ(CMIOSampleBufferGetDiscontinuityFlags(sample.get()), 3u);

    const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample.get());
    EXPECT_EQ(pts.value, 0);
    EXPECT_EQ(pts.timescale, 3000);
    const CMTime duration = CMSampleBufferGetDuration(sample.get());
    // A duration of 100 at timescale 3000 is 1/30 second, one frame at 30 frames per second.
    EXPECT_EQ(duration.value, 100);
    EXPECT_EQ(duration.timescale, 3000);
    CMSampleTimingInfo timing{};
    ASSERT_EQ(CMSampleBufferGetSampleTimingInfo(sample.get(), 0, &timing), noErr);
    EXPECT_EQ(timing.decodeTimeStamp.timescale, 3000);

    // This drops the only reference to the sample, whose destruction must give back the picture
    // and the description. Both counts then fall to the one held here.
    sample.reset();
    EXPECT_EQ(CFGetRetainCount(buffer.get()), 1);
    EXPECT_EQ(CFGetRetainCount(description.get()), 1);
}

TEST(ImageSampleBuffer, RejectsMissingPartsAndDescriptionsThatDoNotFit) {
    auto buffer = picture(960, 720);
    auto description = describe(buffer.get());
    // The picture is a temporary that is gone after this statement. The description can outlive it
    // because it holds the format and size as values, not a reference to the buffer.
    auto otherSize = describe(picture(1920, 1080).get());
    CFRef<CMFormatDescriptionRef> coded;
    // Same size as the picture but another codec, so only the comparison of the media subtype can
    // reject it.
    ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_H264, 960, 720, nullptr,
                                             coded.out()),
              noErr);
    // The members are plain references that own nothing; the CFRef variables above must outlive
    // the table.
    struct Case {
        const char* name;
        CVImageBufferRef image;
        CMFormatDescriptionRef description;
        const CMSampleTimingInfo* timing;
        OSStatus expected;
    };
    const Case cases[] = {
        {"no picture", nullptr, description.get(), &kTiming, kCMPlatformParamErr},
        {"not a picture", notAPicture(description.get()), description.get(), &kTiming,
         kCMPlatformParamErr},
        {"no description", buffer.get(), nullptr, &kTiming, kCMPlatformParamErr},
        {"no timing", buffer.get(), description.get(), nullptr, kCMPlatformParamErr},
        {"another size", buffer.get(), otherSize.get(), &kTiming,
         kCMSampleBufferError_InvalidMediaFormat},
        {"a coded format", buffer.get(), coded.get(), &kTiming,
         kCMSampleBufferError_InvalidMediaFormat},
    };
    for (const Case& c : cases) {
        // Adds the case name to the message of a failure inside this iteration.
        SCOPED_TRACE(c.name);
        CFRef<CMSampleBufferRef> sample;
        EXPECT_EQ(CMIOSampleBufferCreateForImageBuffer(nullptr, c.image, c.description, c.timing, 0,
                                                       0, sample.out()),
                  c.expected);
        EXPECT_FALSE(sample);
    }
    // Checked after all cases: a rejected call must not keep a reference to the picture.
    EXPECT_EQ(CFGetRetainCount(buffer.get()), 1);
    EXPECT_EQ(CMIOSampleBufferCreateForImageBuffer(nullptr, buffer.get(), description.get(),
                                                   &kTiming, 0, 0, nullptr),
              kCMPlatformParamErr);
}

}  // namespace
