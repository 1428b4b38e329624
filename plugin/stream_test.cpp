/*
 * Checks a Stream from the outside: a test makes one without a controller, reads or writes
 * properties by selector, and looks at the blank pixel buffer or at the samples that
 * createEmptyImage() put in the queue. The table-driven tests make a new stream for each row, so
 * one row's write cannot affect the next. References that come out of getPropertyData or the queue
 * arrive already owned and are adopted, and the retain count read after the format writes depends
 * on that balance.
 */
#include "plugin/stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cmio_properties.h"
#include "platform/frameworks/format_description_keys.h"
#include "platform/frameworks/image_sample_buffer.h"
#include "platform/frameworks/stream_clock.h"

namespace lumivar {
namespace {

CMIOObjectPropertyAddress at(CMIOObjectPropertySelector selector) {
    return {selector, kCMIOObjectPropertyScopeGlobal, 0};
}

// A stream of its own, listening to no controller.
std::shared_ptr<Stream> makeStream() {
    return Stream::create(nullptr);
}

// Core Video reports sizes as size_t; the casts bring them to the int32_t fields that format
// descriptions use, so both can be compared with the same numbers.
CMVideoDimensions sizeOf(CVPixelBufferRef buffer) {
    return {static_cast<int32_t>(CVPixelBufferGetWidth(buffer)),
            static_cast<int32_t>(CVPixelBufferGetHeight(buffer))};
}

// Every pixel reads A R G B = FF 00 00 00 in memory.
bool isOpaqueBlack(CVPixelBufferRef buffer) {
    // A buffer without pixels would pass, since nothing contradicts it, so callers check the size
    // as well.
    const auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(buffer));
    const size_t rowBytes = CVPixelBufferGetBytesPerRow(buffer);
    for (size_t y = 0; y < CVPixelBufferGetHeight(buffer); ++y) {
        // Rows may be padded at the end, so the step is the buffer's own row length and not four
        // times its width.
        const uint8_t* row = base + y * rowBytes;
        for (size_t x = 0; x < CVPixelBufferGetWidth(buffer); ++x) {
            if (row[4 * x] != 0xFF || row[4 * x + 1] != 0 || row[4 * x + 2] != 0 ||
                row[4 * x + 3] != 0) {
                return false;
            }
        }
    }
    return true;
}

// Makes one black sample and takes it back out of the queue.
CFRef<CMSampleBufferRef> takeEmptyImage(Stream& stream) {
    // CMSimpleQueue holds bare pointers and neither retains nor releases them. Dequeuing therefore
    // hands over the reference that was queued, and adopting it adds none. An empty queue gives
    // null, which callers must test for. The sample is the one just made only if the queue was
    // empty before.
    stream.createEmptyImage();
    return CFRef<CMSampleBufferRef>::adopt(
        static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(stream.queue()))));
}

CFRef<CMFormatDescriptionRef> describe(int32_t width, int32_t height) {
    CFRef<CMFormatDescriptionRef> description;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(CMVideoFormatDescriptionCreate(kCFAllocatorDefault, 0x34323076, width, height,
                                             nullptr, description.out()),
              noErr);
    return description;
}

TEST(Stream, StartsWithTheSecondFormatAndAnOpaqueBlackPictureOfItsSize) {
    const auto stream = makeStream();
    const CMVideoDimensions size =
        CMVideoFormatDescriptionGetDimensions(stream->formatDescription().get());
    EXPECT_EQ(size.width, 960);
    EXPECT_EQ(size.height, 720);
    const auto picture = stream->blankPixelBuffer();
    ASSERT_TRUE(picture);
    // isOpaqueBlack reads four bytes per pixel with alpha first, so its answer means something
    // only for this pixel format.
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(picture.get()), kCVPixelFormatType_32ARGB);
    EXPECT_EQ(sizeOf(picture.get()).width, 960);
    EXPECT_EQ(sizeOf(picture.get()).height, 720);
    EXPECT_TRUE(isOpaqueBlack(picture.get()));
}

TEST(Stream, OffersFiveYCbCrFormatsInOrderEachWithTheFiveExtensions) {
    const auto stream = makeStream();
    CFArrayRef formats = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(stream->getPropertyData(at(kCMIOStreamPropertyFormatDescriptions), sizeof formats,
                                      used, &formats),
              noErr);
    // Releases the array when the test ends. The descriptions and extensions read below are
    // borrowed from it and stay valid only until then.
    const auto owned = CFRef<CFArrayRef>::adopt(formats);
    ASSERT_EQ(CFArrayGetCount(formats), 5);
    const CMVideoDimensions expected[] = {
        {640, 480}, {960, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (CFIndex i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const auto description =
            static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(formats, i));
        EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), 0x34323076u);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description).width, expected[i].width);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description).height, expected[i].height);
        const CFDictionaryRef extensions = CMFormatDescriptionGetExtensions(description);
        // With exactly five entries, and each of the five looked up below, an additional extension
        // fails the test as surely as a missing one.
        ASSERT_EQ(CFDictionaryGetCount(extensions), 5);
        int32_t fieldCount = 0;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(
                                         extensions, kCMFormatDescriptionExtension_FieldCount)),
                                     kCFNumberSInt32Type, &fieldCount));
        EXPECT_EQ(fieldCount, 1);
        EXPECT_TRUE(
            CFEqual(CFDictionaryGetValue(extensions, kCMFormatDescriptionExtension_ColorPrimaries),
                    kCMFormatDescriptionColorPrimaries_ITU_R_709_2));
        EXPECT_TRUE(CFEqual(
            CFDictionaryGetValue(extensions, kCMFormatDescriptionExtension_TransferFunction),
            kCMFormatDescriptionTransferFunction_ITU_R_709_2));
        // The matrix is expected to be 601 although the primaries and transfer function are 709;
        // making the three agree would fail here.
        EXPECT_TRUE(
            CFEqual(CFDictionaryGetValue(extensions, kCMFormatDescriptionExtension_YCbCrMatrix),
                    kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4));
        const auto key = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(
            kCFAllocatorDefault, "com.apple.cmio.format_extension.video.only_has_i_frames",
            kCFStringEncodingUTF8));
        // kCFBooleanTrue is a single shared object, so comparing pointers is enough.
        EXPECT_EQ(CFDictionaryGetValue(extensions, key.get()), kCFBooleanTrue);
    }
}

TEST(Stream, TheBlackPictureIsTimedByTheFrameRateWrittenIfItCanTimeIt) {
    // Integer division drops the remainder: 2147483647 / 100 gives 21474836. A hundred times that
    // is 2147483600, which fits an int32_t, while the next whole rate would need 2147483700, which
    // does not.
    const double largestWholeRate = std::numeric_limits<int32_t>::max() / 100;
    // The expected timescale is a hundred times the whole part of the rate, and a picture lasts
    // 100 units of it. Thus 30 gives 100/3000, a thirtieth of a second, and 29.97 gives 100/2900,
    // a twenty-ninth, although the property still reads back 29.97. A rate marked as kept leaves
    // the initial 30 in force.
    const struct {
        const char* name;
        double written;
        double readBack;
        int32_t timescale;
    } cases[] = {
        {"initial rate", 30, 30, 3000},
        {"60", 60, 60, 6000},
        {"29.97 times its whole part", 29.97, 29.97, 2900},
        {"1, the slowest", 1, 1, 100},
        {"largest whose hundredfold fits", largestWholeRate, largestWholeRate, 2147483600},
        {"too large for the timescale: kept", largestWholeRate + 1, 30, 3000},
        {"below 1: kept", 0.5, 30, 3000},
        {"0: kept", 0, 30, 3000},
        {"negative: kept", -60, 30, 3000},
        {"not a number: kept", std::nan(""), 30, 3000},
        {"infinite: kept", std::numeric_limits<double>::infinity(), 30, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = makeStream();
        // The write reports noErr even for a rate that is not taken up, so a caller can tell only
        // by reading the property back.
        EXPECT_EQ(
            stream->setPropertyData(at(kCMIOStreamPropertyFrameRate), sizeof c.written, &c.written),
            noErr);
        double rate = 0;
        uint32_t used = 0;
        ASSERT_EQ(
            stream->getPropertyData(at(kCMIOStreamPropertyFrameRate), sizeof rate, used, &rate),
            noErr);
        EXPECT_EQ(rate, c.readBack);

        const auto sample = takeEmptyImage(*stream);
        ASSERT_TRUE(sample);
        const CMTime duration = CMSampleBufferGetDuration(sample.get());
        const CMTime presentation = CMSampleBufferGetPresentationTimeStamp(sample.get());
        const CMTime decode = CMSampleBufferGetDecodeTimeStamp(sample.get());
        EXPECT_EQ(duration.timescale, c.timescale);
        EXPECT_EQ(duration.value, 100);
        EXPECT_EQ(presentation.value, 0);
        EXPECT_EQ(presentation.timescale, c.timescale);
        EXPECT_EQ(decode.value, 0);
        // Compares pointers: the sample must wrap the stream's own picture, not a copy of it.
        EXPECT_EQ(CMSampleBufferGetImageBuffer(sample.get()), stream->blankPixelBuffer().get());
    }
}

TEST(Stream, WritingAFormatRemakesTheBlackPictureAndOtherReferencesAreIgnored) {
    const auto hd = describe(1920, 1080);
    const auto text = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, "not a format", kCFStringEncodingUTF8));
    // The written value is a plain CFTypeRef so that a row can hold null or an object of another
    // type. The rows that are ignored expect 960 x 720, the size a new stream starts with.
    const struct {
        const char* name;
        CFTypeRef written;
        int32_t width;
        int32_t height;
    } cases[] = {
        {"1920 x 1080 description", hd.get(), 1920, 1080},
        {"null reference: ignored", nullptr, 960, 720},
        {"a string: ignored", text.get(), 960, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stream = makeStream();
        // The property's data is the reference itself, so the size passed is that of a pointer and
        // the address is that of the variable holding it.
        EXPECT_EQ(stream->setPropertyData(at(kCMIOStreamPropertyFormatDescription),
                                          sizeof c.written, &c.written),
                  noErr);
        CMFormatDescriptionRef current = nullptr;
        uint32_t used = 0;
        ASSERT_EQ(stream->getPropertyData(at(kCMIOStreamPropertyFormatDescription), sizeof current,
                                          used, &current),
                  noErr);
        // Released at the end of each pass, as is the stream. Were either reference to outlive the
        // loop, the count of 1 expected for hd below would be too high.
        const auto owned = CFRef<CMFormatDescriptionRef>::adopt(current);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(current).width, c.width);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(current).height, c.height);
        const auto picture = stream->blankPixelBuffer();
        ASSERT_TRUE(picture);
        EXPECT_EQ(sizeOf(picture.get()).width, c.width);
        EXPECT_EQ(sizeOf(picture.get()).height, c.height);
        EXPECT_TRUE(isOpaqueBlack(picture.get()));
    }
    // The stream keeps a reference of its own to what it was given.
    EXPECT_EQ(CFGetRetainCount(hd.get()), 1);
}

// The write of a 0 x 0 format succeeds, but the earlier 960 x 720 picture must not survive it.
// With no picture to wrap, createEmptyImage() has to leave the queue alone and not add a null or
// imageless entry.
TEST(Stream, AFormatWithoutAPictureSizeLeavesNoBlackPictureAndDeliversNothing) {
    const auto stream = makeStream();
    const auto empty = describe(0, 0);
    const CMFormatDescriptionRef written = empty.get();
    ASSERT_EQ(
        stream->setPropertyData(at(kCMIOStreamPropertyFormatDescription), sizeof written, &written),
        noErr);
    EXPECT_FALSE(stream->blankPixelBuffer());
    stream->createEmptyImage();
    EXPECT_EQ(CMSimpleQueueGetCount(stream->queue()), 0);
}

TEST(Stream, TheClockIsMadeOnceWithTheStreamAsItsSource) {
    const auto stream = makeStream();
    CFTypeRef clock = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(stream->getPropertyData(at(kCMIOStreamPropertyClock), sizeof clock, used, &clock),
              noErr);
    const auto owned = CFRef<CFTypeRef>::adopt(clock);
    // The property and the accessor must give the same object; a clock made afresh for each
    // request would fail here.
    EXPECT_EQ(clock, stream->clock());
    LumivarStreamClockParameters parameters{};
    ASSERT_EQ(lumivarStreamClockGetParameters(clock, &parameters), noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(parameters.name, kCFStringEncodingUTF8),
                 "LumivarPlugin clock");
    EXPECT_EQ(parameters.sourceIdentifier, stream.get());
    // One tenth of a second, written as value 1 over timescale 10.
    EXPECT_EQ(parameters.getTimeCallMinimumInterval.value, 1);
    EXPECT_EQ(parameters.getTimeCallMinimumInterval.timescale, 10);
    EXPECT_EQ(parameters.numberOfEventsForRateSmoothing, 100u);
    EXPECT_EQ(parameters.numberOfAveragesForRateSmoothing, 0u);
}

TEST(Stream, QueuedSamplesAreReleasedWhenTheStreamGoes) {
    // Declared outside the inner block so that it outlives the stream and can still be counted
    // afterwards.
    CFRef<CVPixelBufferRef> picture;
    {
        const auto stream = makeStream();
        picture = stream->blankPixelBuffer();
        stream->createEmptyImage();
        stream->createEmptyImage();
        // Both samples must still be queued when the stream is destroyed. The queue does not
        // release its entries, so the stream has to; if it did not, each sample would keep its
        // hold on the picture and the count below would be 3 instead of 1.
        ASSERT_EQ(CMSimpleQueueGetCount(stream->queue()), 2);
    }
    // Only this test's reference is left: the stream's and both samples' are gone.
    EXPECT_EQ(CFGetRetainCount(picture.get()), 1);
}

}  // namespace
}  // namespace lumivar
