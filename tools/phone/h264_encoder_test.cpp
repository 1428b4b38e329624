/*
 * Checks the encoder from the outside: its output is split into NAL units and also decoded by
 * libavcodec's H.264 decoder. The test picture carries its frame number as a seven-segment
 * counter, so reading that counter from the decoded luma shows that the right picture came out,
 * not just a decodable one. A second test covers configurations that create() must refuse with an
 * error text.
 */
#include "tools/phone/h264_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/phone/annex_b.h"
#include "tools/phone/test_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace lumivar::phone {
namespace {

// Every 00 00 01 in the message must be the tail of 00 00 00 01: the Mac side finds units
// behind four-byte start codes only.
bool onlyLongStartCodes(const std::vector<uint8_t>& unit) {
    // Written as i + 2 < size because size() - 2 would wrap around for a message shorter than two
    // bytes.
    for (size_t i = 0; i + 2 < unit.size(); ++i) {
        // In 00 00 00 01 the match comes at i = 1, where the byte before is zero, so it passes. A
        // match at i = 0 has nothing before it and is a short code.
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (i == 0 || unit[i - 1] != 0)) {
            return false;
        }
    }
    return unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1;
}

// Reads the seven-segment counter off a decoded luma plane by sampling the middle of each bar.
int readCounter(const AVFrame& frame, const TestPicture& picture) {
    // Indexed by digit; the bits follow the order in which the bars are sampled into seen below.
    static constexpr uint8_t segmentsOf[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                               0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    // These proportions must match how TestPicture draws its digits, or the samples miss the bars.
    // A height of 40 gives width 20, gap 6 and, below, bar thickness 4.
    const int h = picture.digitHeight();
    const int w = h / 2;
    const int gap = w / 3;
    // Compression blurs exact values, so a bar counts as lit above mid-scale.
    const auto lit = [&](int x, int y) {
        return frame.data[0][static_cast<ptrdiff_t>(y) * frame.linesize[0] + x] > 128;
    };
    int value = 0;
    for (int place = 0; place < TestPicture::counterDigits; ++place) {
        const int x = picture.counterLeft() + place * (w + gap);
        const int y = picture.counterTop();
        const int t = std::max(2, h / 10);
        // Bits 0 to 5 go clockwise from the top bar, and bit 6 is the middle one. With the sizes
        // above, the top bar is sampled at x + 10, y + 2.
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
        // A pattern that matches no digit makes the whole reading fail; -1 can never equal an
        // expected picture number.
        if (digit < 0) {
            return -1;
        }
        // Places are read from left to right, so leading zeros add nothing: 0, 1, 2 becomes 12.
        value = value * 10 + digit;
    }
    return value;
}

TEST(H264Encoder, EachPictureIsOneDecodableAccessUnitWithParameterSetsAndOneSlice) {
    std::string error;
    const EncoderConfig config{320, 240, 30.0, "ultrafast", 2.0};
    auto encoder = H264Encoder::create(config, error);
    ASSERT_NE(encoder, nullptr) << error;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const TestPicture picture(config.width, config.height);

    struct Step {
        bool forceKeyframe;
        bool expectIdr;
    };
    // The first picture is IDR because the stream starts there, the fourth because it is forced.
    // The regular interval is 60 pictures at these settings, so it causes none of the five.
    const Step steps[] = {
        {false, true}, {false, false}, {false, false}, {true, true}, {false, false}};
    for (int n = 0; n < static_cast<int>(std::size(steps)); ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        std::vector<uint8_t> unit = encoder->encodeNext(steps[n].forceKeyframe);
        ASSERT_FALSE(unit.empty());
        EXPECT_TRUE(onlyLongStartCodes(unit));

        const auto nals = findNalUnits(unit);
        int spsCount = 0, ppsCount = 0, sliceCount = 0;
        for (const NalUnitSpan& nal : nals) {
            spsCount += nal.type == 7;
            ppsCount += nal.type == 8;
            // Type 5 is a slice of an IDR picture, type 1 a slice of any other.
            sliceCount += nal.type == 1 || nal.type == 5;
        }
        EXPECT_EQ(spsCount, 1);
        EXPECT_EQ(ppsCount, 1);
        EXPECT_EQ(sliceCount, 1);
        ASSERT_FALSE(nals.empty());
        EXPECT_TRUE(nals.back().type == 1 || nals.back().type == 5) << "the slice comes last";
        EXPECT_EQ(containsIdrSlice(unit), steps[n].expectIdr);

        // An outside decoder shows the picture with its frame number.
        packet->data = unit.data();
        packet->size = static_cast<int>(unit.size());
        ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
        // Asking right after one packet also shows that the picture needs no later data to be
        // decoded.
        ASSERT_EQ(avcodec_receive_frame(decoder, frame), 0);
        EXPECT_EQ(frame->width, config.width);
        EXPECT_EQ(frame->height, config.height);
        EXPECT_EQ(readCounter(*frame, picture), n);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
}

// Each case spoils one aspect of a working configuration. The first three fail create()'s own
// range check; the unknown preset gets as far as avcodec_open2().
TEST(H264Encoder, RefusesSizesAndRatesItCannotEncode) {
    struct Case {
        const char* name;
        EncoderConfig config;
    };
    const Case cases[] = {
        {"odd width", {321, 240, 30.0, "ultrafast", 2.0}},
        {"tiny", {8, 8, 30.0, "ultrafast", 2.0}},
        {"zero rate", {320, 240, 0.0, "ultrafast", 2.0}},
        {"unknown preset", {320, 240, 30.0, "warp-speed", 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a message left from an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_EQ(H264Encoder::create(c.config, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace lumivar::phone
