#include "shared/video/testing/h264_encoder.h"

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace lumivar::testing {
namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

void check(int status, const char* what) {
    if (status < 0) {
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
    }
}

// A diagonal ramp that moves a few pixels per frame, so P frames carry real motion.
void paint(AVFrame& frame, int index) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    const int bytesPerSample = descriptor->comp[0].depth > 8 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int width =
            plane == 0 ? frame.width : AV_CEIL_RSHIFT(frame.width, descriptor->log2_chroma_w);
        const int height =
            plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane];
            for (int x = 0; x < width; ++x) {
                const int value = (x + y * 2 + index * 3 + plane * 40) & 0xFF;
                if (bytesPerSample == 1) {
                    row[x] = static_cast<uint8_t>(value);
                } else {
                    reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << 2);
                }
            }
        }
    }
}

void drain(AVCodecContext& context, AVPacket& packet, std::vector<std::vector<uint8_t>>& out) {
    while (true) {
        const int status = avcodec_receive_packet(&context, &packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        check(status, "avcodec_receive_packet");
        out.push_back(withFourByteStartCodes({packet.data, static_cast<size_t>(packet.size)}));
        av_packet_unref(&packet);
    }
}

}  // namespace

std::vector<std::vector<uint8_t>> encodeH264Clip(const EncoderSettings& settings) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics would flood the test output
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        throw std::runtime_error("libavcodec has no libx264 encoder");
    }
    const AVPixelFormat pixelFormat = av_get_pix_fmt(settings.pixelFormat.c_str());
    if (pixelFormat == AV_PIX_FMT_NONE) {
        throw std::runtime_error("unknown pixel format " + settings.pixelFormat);
    }
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = pixelFormat;
    context->time_base = AVRational{1, settings.framesPerSecond};
    context->framerate = AVRational{settings.framesPerSecond, 1};
    context->gop_size = settings.frames;  // one IDR picture, then P pictures
    context->max_b_frames = 0;
    context->thread_count = 1;
    // No global header: the parameter sets stay in the stream, in front of every picture.
    std::string params = "repeat-headers=1:slices=1:sliced-threads=0:threads=1:annexb=1";
    if (!settings.x264Params.empty()) {
        params += ":" + settings.x264Params;
    }
    check(av_opt_set(context->priv_data, "preset", settings.preset.c_str(), 0), "preset");
    check(av_opt_set(context->priv_data, "x264-params", params.c_str(), 0), "x264-params");
    check(avcodec_open2(context.get(), codec, nullptr), "avcodec_open2");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = pixelFormat;
    frame->width = settings.width;
    frame->height = settings.height;
    check(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

    std::vector<std::vector<uint8_t>> accessUnits;
    for (int i = 0; i < settings.frames; ++i) {
        check(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        paint(*frame, i);
        frame->pts = i;
        check(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, *packet, accessUnits);
    }
    check(avcodec_send_frame(context.get(), nullptr), "flush");
    drain(*context, *packet, accessUnits);
    return accessUnits;
}

std::vector<uint8_t> withFourByteStartCodes(std::span<const uint8_t> annexB) {
    // Split at every 00 00 01; zero bytes right before it belong to the start code
    // (zero_byte, trailing_zero_8bits), not to the unit before.
    std::vector<std::pair<size_t, size_t>> units;
    size_t unitStart = SIZE_MAX;
    for (size_t i = 0; i + 2 < annexB.size(); ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) {
            continue;
        }
        if (unitStart != SIZE_MAX) {
            size_t end = i;
            while (end > unitStart && annexB[end - 1] == 0) {
                --end;
            }
            units.emplace_back(unitStart, end);
        }
        unitStart = i + 3;
        i += 2;
    }
    if (unitStart != SIZE_MAX) {
        units.emplace_back(unitStart, annexB.size());
    }
    std::vector<uint8_t> out;
    out.reserve(annexB.size() + units.size());
    for (const auto& [start, end] : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), annexB.begin() + static_cast<ptrdiff_t>(start),
                   annexB.begin() + static_cast<ptrdiff_t>(end));
    }
    return out;
}

}  // namespace lumivar::testing
