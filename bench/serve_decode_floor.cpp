#include "bench/serve_decode_floor.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

double medianMs(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

DecodeFloor measureDecodeFloor(const std::string& size, const ServeClip& clip) {
    std::unique_ptr<AVCodecContext, CodecFree> codec(
        avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    if (!codec) {
        throw std::runtime_error("no H.264 decoder in libavcodec");
    }
    codec->thread_count = 1;
    codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(codec.get(), nullptr, nullptr) != 0) {
        throw std::runtime_error("libavcodec does not open its H.264 decoder");
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::vector<double> decodes;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& unit : clip.accessUnits) {
            packet->data = const_cast<uint8_t*>(unit.data());
            packet->size = static_cast<int>(unit.size());
            const auto begin = Clock::now();
            if (avcodec_send_packet(codec.get(), packet.get()) != 0) {
                throw std::runtime_error("libavcodec refuses an access unit of the clip");
            }
            bool pictured = false;
            while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                pictured = true;
            }
            if (pictured) {
                decodes.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
        }
    }
    const size_t bytes = static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height) * 3 / 2;
    std::vector<uint8_t> from(bytes, 0x5a);
    std::vector<uint8_t> to(bytes);
    std::vector<double> copies;
    for (int i = 0; i < 20; ++i) {
        from[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        const auto begin = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (to[static_cast<size_t>(i)] != from[static_cast<size_t>(i)]) {
            throw std::runtime_error("a copy went wrong");
        }
    }
    return {size, medianMs(std::move(decodes)), medianMs(std::move(copies))};
}

}  // namespace lumivar::bench
