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

// The NAL units of an Annex B stream, at every 00 00 01; zero bytes right before it belong to
// the start code (zero_byte, trailing_zero_8bits), not to the unit before.
std::vector<std::span<const uint8_t>> nalUnitsOf(std::span<const uint8_t> annexB) {
    std::vector<std::span<const uint8_t>> units;
    size_t unitStart = SIZE_MAX;
    const auto close = [&](size_t end) {
        while (end > unitStart && annexB[end - 1] == 0) {
            --end;
        }
        units.push_back(annexB.subspan(unitStart, end - unitStart));
    };
    for (size_t i = 0; i + 2 < annexB.size(); ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) {
            continue;
        }
        if (unitStart != SIZE_MAX) {
            close(i);
        }
        unitStart = i + 3;
        i += 2;
    }
    if (unitStart != SIZE_MAX) {
        close(annexB.size());
    }
    return units;
}

void appendUnit(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
}

uint8_t typeOf(std::span<const uint8_t> unit) {
    return unit.empty() ? 0 : static_cast<uint8_t>(unit[0] & 0x1F);
}

// libx264 repeats the parameter sets only before keyframes; the phone sends them with every
// picture, so the latest SPS and PPS go in front of each access unit that has none.
class ParameterSetRepeater {
  public:
    std::vector<uint8_t> accessUnit(std::span<const uint8_t> annexB) {
        const std::vector<std::span<const uint8_t>> units = nalUnitsOf(annexB);
        bool hasSps = false;
        for (const std::span<const uint8_t> unit : units) {
            if (typeOf(unit) == 7) {
                sps_.assign(unit.begin(), unit.end());
                hasSps = true;
            } else if (typeOf(unit) == 8) {
                pps_.assign(unit.begin(), unit.end());
            }
        }
        std::vector<uint8_t> out;
        out.reserve(annexB.size() + sps_.size() + pps_.size() + 16);
        if (!hasSps && !sps_.empty()) {
            appendUnit(out, sps_);
            appendUnit(out, pps_);
        }
        for (const std::span<const uint8_t> unit : units) {
            appendUnit(out, unit);
        }
        return out;
    }

  private:
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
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

void drain(AVCodecContext& context, AVPacket& packet, ParameterSetRepeater& repeater,
           std::vector<std::vector<uint8_t>>& out) {
    while (true) {
        const int status = avcodec_receive_packet(&context, &packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        check(status, "avcodec_receive_packet");
        out.push_back(repeater.accessUnit({packet.data, static_cast<size_t>(packet.size)}));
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
    ParameterSetRepeater repeater;
    for (int i = 0; i < settings.frames; ++i) {
        check(av_frame_make_writable(frame.get()), "av_frame_make_writable");
        paint(*frame, i);
        frame->pts = i;
        check(avcodec_send_frame(context.get(), frame.get()), "avcodec_send_frame");
        drain(*context, *packet, repeater, accessUnits);
    }
    check(avcodec_send_frame(context.get(), nullptr), "flush");
    drain(*context, *packet, repeater, accessUnits);
    return accessUnits;
}

std::vector<uint8_t> withFourByteStartCodes(std::span<const uint8_t> annexB) {
    std::vector<uint8_t> out;
    out.reserve(annexB.size() + 64);
    for (const std::span<const uint8_t> unit : nalUnitsOf(annexB)) {
        appendUnit(out, unit);
    }
    return out;
}

}  // namespace lumivar::testing
