/*
 * Checks the frame numbering first on bare luma planes and then through a real encode and decode.
 * The plane tests draw and read without a codec, covering round trips and pictures that must give
 * no number. The clip tests build small clips, match access units by their tails and compare the
 * numbers read from libavcodec's output with the encoding order.
 */
#include "bench/serve_clip.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <vector>

namespace lumivar::bench {
namespace {

// A plane wider than its picture, as decoders and PipeWire buffers lay them out.
struct Plane {
    int width;
    int height;
    // Must stay declared before bytes: members are initialised in declaration order, and the size
    // of bytes is computed from stride.
    int stride;
    std::vector<uint8_t> bytes;

    Plane(int w, int h, uint8_t fill)
        : width(w), height(h), stride(w + 32), bytes(size_t(stride) * h, fill) {}
    uint8_t* data() { return bytes.data(); }
};

TEST(FrameNumberTest, ReadsBackWhatWasDrawn) {
    const struct {
        const char* name;
        int width, height, number;
    } cases[] = {
        {"zero", 1920, 1080, 0},
        {"all bits", 1920, 1080, 255},
        {"alternate bits", 3840, 2160, 0x55},
        {"other bits", 3840, 2160, 0xaa},
        {"small odd-sized picture", 322, 182, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Plane plane(c.width, c.height, 128);
        drawFrameNumber(plane.data(), plane.stride, c.width, c.height, c.number);
        EXPECT_EQ(readFrameNumber(plane.data(), plane.stride, c.width, c.height), c.number);
    }
}

TEST(FrameNumberTest, APictureWithoutANumberReadsAsNone) {
    // All blocks read clearly black here, so the complement check rejects the picture; the grey
    // one below already fails the margin.
    Plane black(640, 360, 16);
    EXPECT_EQ(readFrameNumber(black.data(), black.stride, 640, 360), std::nullopt);
    Plane grey(640, 360, 128);
    EXPECT_EQ(readFrameNumber(grey.data(), grey.stride, 640, 360), std::nullopt);
    // One block turned from black to white: bit 0 and its complement then agree.
    Plane flipped(640, 360, 128);
    // Number 0 leaves block 0 black and block 8 white. Whitening the first 40 columns of the 45
    // band rows makes both white.
    drawFrameNumber(flipped.data(), flipped.stride, 640, 360, 0);
    for (int y = 0; y < 360 / 8; ++y) {
        std::fill_n(flipped.data() + y * flipped.stride, 640 / 16, uint8_t{235});
    }
    EXPECT_EQ(readFrameNumber(flipped.data(), flipped.stride, 640, 360), std::nullopt);
}

struct CodecFree {
    // The libav free functions take the address of a pointer and null it; here that is the
    // parameter's copy, which is enough because unique_ptr drops its own.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// libavcodec, not our code, decides what the pictures hold: every frame of the encoded clip reads
// as its own number after a lossy encode, and every access unit is told apart by its end.
TEST(ServeClipTest, EachDecodedPictureAndEachAccessUnitNamesItsFrame) {
    const ServeClip clip = makeServeClip(320, 180, 400'000);
    ASSERT_EQ(clip.accessUnits.size(), static_cast<size_t>(kClipFrames));
    std::unique_ptr<AVCodecContext, CodecFree> codec(
        avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    // A failed allocation stops at the null check, before the context is opened.
    ASSERT_TRUE(codec && avcodec_open2(codec.get(), nullptr, nullptr) == 0);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::vector<int> numbers;
    // Takes frames until the decoder has none ready, since one packet need not yield exactly one
    // frame. An unreadable picture is stored as -1, so it keeps its place in the sequence.
    const auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            const auto number =
                readFrameNumber(frame->data[0], frame->linesize[0], frame->width, frame->height);
            numbers.push_back(number.value_or(-1));
        }
    };
    for (int i = 0; i < kClipFrames; ++i) {
        const auto& unit = clip.accessUnits[size_t(i)];
        EXPECT_EQ(clipNumberOfTail(clip, unit), i);
        // The packet only borrows the bytes: no reference-counted buffer is set, so freeing the
        // packet leaves the clip's memory alone.
        packet->data = const_cast<uint8_t*>(unit.data());
        packet->size = static_cast<int>(unit.size());
        ASSERT_EQ(avcodec_send_packet(codec.get(), packet.get()), 0);
        drain();
    }
    // A null packet starts the flush, which releases any frames the decoder still holds.
    ASSERT_EQ(avcodec_send_packet(codec.get(), nullptr), 0);
    drain();
    std::vector<int> expected(kClipFrames);
    for (int i = 0; i < kClipFrames; ++i) {
        expected[size_t(i)] = i;
    }
    // Comparing whole vectors catches a lost, repeated, reordered or unreadable frame at once.
    EXPECT_EQ(numbers, expected);
}

TEST(ServeClipTest, BytesOfNoFrameNameNone) {
    const ServeClip clip = makeServeClip(160, 96, 200'000);
    std::vector<uint8_t> other(clip.accessUnits[3]);
    // One flipped bit in the last byte is enough to miss, since the lookup needs all 16 bytes to
    // match.
    other.back() ^= 0x01;
    EXPECT_EQ(clipNumberOfTail(clip, other), std::nullopt);
    // With 15 bytes there is no full tail, so the size check answers before any lookup.
    EXPECT_EQ(clipNumberOfTail(clip, std::span(other.data(), 15)), std::nullopt);
}

}  // namespace
}  // namespace lumivar::bench
