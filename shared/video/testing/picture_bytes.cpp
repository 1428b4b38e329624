/*
 * Turns decoded frames and sample buffers into plain byte vectors that tests can compare, and
 * builds samples from such bytes. The helpers report failed calls with EXPECT, which marks the
 * running test as failed but lets the helper go on and return what it has.
 */
#include "shared/video/testing/picture_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shared/video/testing/libavcodec_oracle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace lumivar::testing {

// An 8-bit planar 4:2:0 frame of 320x240 gives 240 rows of 320 bytes, then twice 120 rows of 160:
// 115200 bytes.
Bytes visibleBytes(const AVFrame& frame) {
    Bytes out;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rowBytes = av_image_get_linesize(format, frame.width, plane);
        // Chroma rows round up: a height of 241 with a shift of 1 gives 121 rows, where a plain
        // shift would lose the last one.
        const int rows =
            plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            // linesize is the distance between rows, padding included, and may be negative; the
            // wide signed type keeps the offset right in both cases.
            const uint8_t* row =
                frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
            out.insert(out.end(), row, row + rowBytes);
        }
    }
    return out;
}

std::vector<Bytes> oraclePictures(const std::vector<Bytes>& accessUnits) {
    std::vector<Bytes> pictures;
    // Each frame is copied inside the callback, so no reference to it is kept afterwards. A result
    // of 0 means no libavcodec call failed.
    EXPECT_EQ(decodeWithLibavcodec(
                  accessUnits, {},
                  [&](const AVFrame& frame) { pictures.push_back(visibleBytes(frame)); }),
              0);
    return pictures;
}

EncoderSettings lowDelayClip(int width, int height, int frames, int keyframeInterval) {
    EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frames = frames;
    settings.keyframeInterval = keyframeInterval;
    settings.tune = "zerolatency";
    return settings;
}

Bytes sampleData(CMSampleBufferRef sample) {
    Bytes data(CMBlockBufferGetDataLength(CMSampleBufferGetDataBuffer(sample)));
    EXPECT_EQ(CMBlockBufferCopyDataBytes(CMSampleBufferGetDataBuffer(sample), 0, data.size(),
                                         data.data()),
              noErr);
    return data;
}

CFRef<CMSampleBufferRef> sampleWithData(const Bytes& data, CMFormatDescriptionRef format,
                                        bool timed) {
    CFRef<CMBlockBufferRef> block;
    // With no memory block given, the flag makes the buffer allocate its memory now, which the
    // pointer taken below relies on.
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, nullptr, data.size(),
                                                 kCFAllocatorDefault, nullptr, 0, data.size(),
                                                 kCMBlockBufferAssureMemoryNowFlag, block.out()),
              noErr);
    char* bytes = nullptr;
    EXPECT_EQ(CMBlockBufferGetDataPointer(block.get(), 0, nullptr, nullptr, &bytes), noErr);
    std::copy(data.begin(), data.end(), bytes);
    const CMSampleTimingInfo timing{CMTimeMake(33, 1000), CMTimeMake(33, 1000),
                                    CMTimeMake(33, 1000)};
    const size_t size = data.size();
    CFRef<CMSampleBufferRef> sample;
    // An untimed sample passes zero timing entries and a null pointer, so count and pointer must
    // change together.
    EXPECT_EQ(CMIOSampleBufferCreate(kCFAllocatorDefault, block.get(), format, 1, timed ? 1 : 0,
                                     timed ? &timing : nullptr, 1, &size, 1,
                                     kCMIOSampleBufferNoDiscontinuities, sample.out()),
              noErr);
    return sample;
}

}  // namespace lumivar::testing
