/*
 * Searches for the smallest decoder thread count that keeps pace with 30 pictures a second and
 * reports its median and 99th percentile latency. For each count decodePaced opens a new decoder,
 * feeds it the clip in real time and gives up once it lags. The first run that finishes with
 * latencies left decides the result, so a finished attempt takes about the clip's playing time.
 */
#include "bench/serve_decode_floor.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumivar::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 30);
// The first pictures of a decode meet a decoder still filling its threads.
constexpr size_t kSettling = 8;

struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::unique_ptr<AVCodecContext, CodecFree> openDecoder(int threads) {
    std::unique_ptr<AVCodecContext, CodecFree> codec(
        avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    if (!codec) {
        throw std::runtime_error("no H.264 decoder in libavcodec");
    }
    // Threading has to be set before avcodec_open2, which sets the threads up; that is why each
    // count needs its own decoder.
    codec->thread_count = threads;
    if (threads > 1) {
        codec->thread_type = FF_THREAD_FRAME;
    } else {
        codec->thread_type = 0;
        codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    if (avcodec_open2(codec.get(), nullptr, nullptr) != 0) {
        throw std::runtime_error("libavcodec does not open its H.264 decoder");
    }
    return codec;
}

// Each picture's latency, or nothing when the decoder fell more than two periods behind.
std::optional<std::vector<double>> decodePaced(const ServeClip& clip, int threads) {
    auto codec = openDecoder(threads);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::array<Clock::time_point, kClipFrames> sent{};
    std::vector<double> latencies;
    const auto begin = Clock::now();
    for (int i = 0; i < kClipFrames; ++i) {
        const auto due = begin + i * kPeriod;
        // The lag is measured against the timetable fixed at begin, not against the previous unit,
        // so small delays add up. Unit 3 is due at 100 ms, and the run fails if its turn comes
        // later than about 167 ms.
        if (Clock::now() > due + 2 * kPeriod) {
            return std::nullopt;
        }
        std::this_thread::sleep_until(due);
        const auto& unit = clip.accessUnits[static_cast<size_t>(i)];
        // The packet only borrows the clip's bytes: it has no buffer reference, so freeing it
        // leaves them alone, and the decoder does not write to them.
        packet->data = const_cast<uint8_t*>(unit.data());
        packet->size = static_cast<int>(unit.size());
        // The unit's index travels through the decoder as pts, so a picture that comes out after
        // later units were sent still finds its own send time.
        packet->pts = i;
        sent[static_cast<size_t>(i)] = Clock::now();
        if (avcodec_send_packet(codec.get(), packet.get()) != 0) {
            throw std::runtime_error("libavcodec refuses an access unit of the clip");
        }
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            const int64_t number = frame->pts;
            // A picture without a timestamp carries a negative pts and must not index sent.
            if (number >= 0 && number < kClipFrames) {
                latencies.push_back(std::chrono::duration<double, std::milli>(
                                        Clock::now() - sent[static_cast<size_t>(number)])
                                        .count());
            }
        }
    }
    // With eight latencies or fewer nothing is left, and the caller goes on to the next thread
    // count.
    latencies.erase(latencies.begin(), latencies.begin() + static_cast<ptrdiff_t>(std::min(
                                                               kSettling, latencies.size())));
    return latencies;
}

}  // namespace

DecodeFloor measureDecodeFloor(const std::string& size, const ServeClip& clip, unsigned cores) {
    const int most = static_cast<int>(std::clamp(cores, 1u, 16u));
    for (int threads = 1; threads <= most; ++threads) {
        auto latencies = decodePaced(clip, threads);
        if (!latencies || latencies->empty()) {
            continue;
        }
        std::sort(latencies->begin(), latencies->end());
        // Picks from the sorted list by position: with 10 latencies, 0.50 gives index 5 and 0.99
        // gives index 9, the largest.
        const auto rank = [&](double fraction) {
            const auto index =
                static_cast<size_t>(fraction * static_cast<double>(latencies->size()));
            return (*latencies)[std::min(index, latencies->size() - 1)];
        };
        return {size, threads, rank(0.50), rank(0.99)};
    }
    return {size, 0, 0, 0};
}

}  // namespace lumivar::bench
