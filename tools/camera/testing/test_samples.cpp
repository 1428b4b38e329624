/*
 * Makes sample buffers for tests in two ways: by encoding a clip and passing its access units
 * through a Decoder, and by wrapping a newly created pixel buffer. Both throw std::runtime_error
 * when a step yields nothing, so a test does not go on with an incomplete set.
 */
#include "tools/camera/testing/test_samples.h"

#include <stdexcept>

#include "platform/frameworks/image_format_description.h"
#include "platform/frameworks/image_sample_buffer.h"
#include "platform/frameworks/pixel_buffer.h"

namespace lumivar::testing {

EncoderSettings clip(int width, int height, int frames, std::string x264Params) {
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = frames;
    settings.x264Params = std::move(x264Params);
    return settings;
}

// The decoder belongs to the caller and keeps its state between calls, so passing the same one
// continues its stream and a new one starts over.
std::vector<CFRef<CMSampleBufferRef>> codedSamples(const EncoderSettings& settings,
                                                   Decoder& decoder) {
    std::vector<CFRef<CMSampleBufferRef>> samples;
    for (const auto& accessUnit : encodeH264Clip(settings)) {
        auto sample = decoder.decode(accessUnit);
        // Skipping an empty result would break the match of one sample to one access unit that
        // callers can index by.
        if (!sample) {
            throw std::runtime_error("the decoder made no sample of an access unit");
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

CFRef<CMSampleBufferRef> blackPicture(int width, int height) {
    CFRef<CVPixelBufferRef> picture;
    if (CVPixelBufferCreate(kCFAllocatorDefault, static_cast<size_t>(width),
                            static_cast<size_t>(height), kCVPixelFormatType_32ARGB, nullptr,
                            picture.out()) != kCVReturnSuccess) {
        throw std::runtime_error("no pixel buffer");
    }
    CFRef<CMFormatDescriptionRef> format;
    // The description is derived from the picture, so the buffer has to exist first and the two
    // agree in size and pixel format.
    if (CMVideoFormatDescriptionCreateForImageBuffer(kCFAllocatorDefault, picture.get(),
                                                     format.out()) != noErr) {
        throw std::runtime_error("no picture description");
    }
    // In order: duration, presentation time, decode time. 100 / 3000 is a thirtieth of a second.
    const CMSampleTimingInfo timing = {CMTimeMake(100, 3000), CMTimeMake(0, 3000),
                                       CMTimeMake(0, 3000)};
    CFRef<CMSampleBufferRef> sample;
    // The 0 after the timing is the sample's sequence number.
    if (CMIOSampleBufferCreateForImageBuffer(kCFAllocatorDefault, picture.get(), format.get(),
                                             &timing, 0, kCMIOSampleBufferNoDiscontinuities,
                                             sample.out()) != noErr) {
        throw std::runtime_error("no picture sample");
    }
    return sample;
}

}  // namespace lumivar::testing
