/*
 * Encodes a few pictures live, decodes each with libavcodec and checks its size, its IDR flag and
 * the number drawn on it. readCounter recovers that number from the decoded pixels, taking only
 * the digits' position and height from a TestPicture of the same size as the encoded one.
 */
#include "tools/phone/frame_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/video/annex_b.h"
#include "tools/phone/test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace lumivar::phone {
namespace {

// Reads the seven-segment counter off a decoded luma plane by sampling the middle of each bar.
int readCounter(const AVFrame& frame, const TestPicture& picture) {
    static constexpr uint8_t segmentsOf[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                               0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const int h = picture.digitHeight();
    const int w = h / 2;
    const int gap = w / 3;
    const auto lit = [&](int x, int y) {
        // Decoded rows may be padded, so the step from row to row is linesize, not the width.
        return frame.data[0][static_cast<ptrdiff_t>(y) * frame.linesize[0] + x] > 128;
    };
    int value = 0;
    for (int place = 0; place < TestPicture::counterDigits; ++place) {
        const int x = picture.counterLeft() + place * (w + gap);
        const int y = picture.counterTop();
        const int t = std::max(2, h / 10);
        // One sample per bar sets one bit, from bit 0 up: top, upper right, lower right, bottom,
        // lower left, upper left, middle. With h = 40, t is 4, so the top bar is read 2 rows down.
        const uint8_t seen = static_cast<uint8_t>(
            lit(x + w / 2, y + t / 2) << 0 | lit(x + w - t / 2 - 1, y + h / 4) << 1 |
            lit(x + w - t / 2 - 1, y + 3 * h / 4) << 2 | lit(x + w / 2, y + h - t / 2 - 1) << 3 |
            lit(x + t / 2, y + 3 * h / 4) << 4 | lit(x + t / 2, y + h / 4) << 5 |
            lit(x + w / 2, y + h / 2) << 6);
        int digit = -1;
        for (int d = 0; d < 10; ++d) {
            if (segmentsOf[d] == seen) {
                digit = d;
            }
        }
        // A pattern that matches no digit gives -1, which equals no frame number, so a damaged
        // picture fails the test.
        if (digit < 0) {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

// An outside decoder shows each picture with its frame number, and an IDR picture comes where
// a viewer wanted one.
TEST(EncodedPictureSource, EachPictureDecodesAtOnceToItsFrameNumber) {
    constexpr int width = 320;
    constexpr int height = 240;
    auto created = EncodedPictureSource::create(width, height, 30.0, "ultrafast");
    ASSERT_TRUE(created.has_value()) << created.error();
    auto source = std::move(created).value();
    ASSERT_NE(source, nullptr);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    const TestPicture picture(width, height);

    struct Step {
        bool keyframeWanted;
        bool idr;
    };
    // The first picture is an IDR picture unasked because the stream starts there. At 30 fps the
    // next scheduled one would be picture 60, so the one at index 3 has to come from the request.
    const Step steps[] = {
        {false, true}, {false, false}, {false, false}, {true, true}, {false, false}};
    for (int n = 0; n < static_cast<int>(std::size(steps)); ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        std::vector<uint8_t> unit = source->nextAccessUnit(steps[n].keyframeWanted);
        ASSERT_FALSE(unit.empty());
        EXPECT_EQ(isIdrAccessUnit(unit), steps[n].idr);

        packet->data = unit.data();
        packet->size = static_cast<int>(unit.size());
        ASSERT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
        // Each packet must yield its frame before the next is sent; a delay in the stream would
        // give EAGAIN here.
        ASSERT_EQ(avcodec_receive_frame(decoder.get(), frame.get()), 0) << "no delay";
        EXPECT_EQ(frame->width, width);
        EXPECT_EQ(frame->height, height);
        EXPECT_EQ(readCounter(*frame, picture), n);
        av_frame_unref(frame.get());
    }
}

}  // namespace
}  // namespace lumivar::phone
