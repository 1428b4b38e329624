/*
 * Draws numbered test pictures, compresses each with libx264 and returns it as one self-contained
 * access unit. create() checks the configuration, opens the codec and allocates the picture
 * buffer, so encodeNext() always works on a finished encoder. Each encodeNext() call draws into
 * the one reused frame, sends it, takes the packet straight back and passes it through
 * withParameterSets(), which remembers the newest SPS and PPS between calls. The frame counter
 * ties the steps together: it selects the picture drawn and serves as its timestamp.
 */
#include "tools/phone/h264_encoder.h"

#include <cmath>

#include "tools/phone/annex_b.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace lumivar::phone {

namespace {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

H264Encoder::H264Encoder(const EncoderConfig& config)
    : config_(config), picture_(config.width, config.height) {}

// The three free functions accept null, so an encoder that create() abandons halfway is released
// here too.
H264Encoder::~H264Encoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

std::unique_ptr<H264Encoder> H264Encoder::create(const EncoderConfig& config, std::string& error) {
    // Sizes must be even because 4:2:0 chroma planes have half the width and height. The rate test
    // is negated as a whole so that NaN, which fails every comparison, is refused too.
    if (config.width < 16 || config.height < 16 || config.width % 2 || config.height % 2 ||
        !(config.fps > 0 && config.fps <= 1000)) {
        error = "unsupported picture size or frame rate";
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "libavcodec has no libx264 encoder";
        return nullptr;
    }
    // Owned from here on, so each early return below also frees whatever was allocated.
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(config));
    AVCodecContext* context = avcodec_alloc_context3(codec);
    encoder->context_ = context;
    encoder->frame_ = av_frame_alloc();
    encoder->packet_ = av_packet_alloc();
    if (!context || !encoder->frame_ || !encoder->packet_) {
        error = "out of memory";
        return nullptr;
    }
    context->width = config.width;
    context->height = config.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // The rate becomes a fraction and the time base its inverse: 30.0 gives 30/1 and 1/30, so one
    // pts tick is one picture.
    context->framerate = av_d2q(config.fps, 1001000);
    context->time_base = av_inv_q(context->framerate);
    // 30 fps with a 2 second interval gives 60 pictures. A product that rounds to 0, such as 0.5 *
    // 0.5, is raised to 1.
    context->gop_size =
        std::max(1, static_cast<int>(std::lround(config.fps * config.keyframeInterval)));
    context->max_b_frames = 0;
    // Slice threads would cut each picture into several slices; one thread keeps one slice and
    // no frame delay.
    context->thread_count = 1;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", config.preset.c_str(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x264-params", "repeat-headers=1:sliced-threads=0:slices=1:aud=0", 0);
    const int opened = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = "libx264 refused the settings: " + averror(opened);
        return nullptr;
    }

    AVFrame* frame = encoder->frame_;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = config.width;
    frame->height = config.height;
    // Format and size must be set before this call. Rows may be padded for alignment, which is why
    // draw() is given the line sizes.
    if (const int allocated = av_frame_get_buffer(frame, 0); allocated < 0) {
        error = "no picture buffer: " + averror(allocated);
        return nullptr;
    }
    return encoder;
}

std::vector<uint8_t> H264Encoder::encodeNext(bool forceKeyframe) {
    // The encoder may still hold a reference to the last picture's buffer; drawing over it without
    // this could alter data in use.
    if (av_frame_make_writable(frame_) < 0) {
        return {};
    }
    picture_.draw(frameNumber_, {frame_->data[0], frame_->linesize[0], frame_->data[1],
                                 frame_->linesize[1], frame_->data[2], frame_->linesize[2]});
    frame_->pts = static_cast<int64_t>(frameNumber_);
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Advanced before sending, so a picture the encoder rejects still uses up its number and no
    // pts is repeated.
    ++frameNumber_;
    if (avcodec_send_frame(context_, frame_) < 0) {
        return {};
    }
    // Without look-ahead or B-frames each picture comes out at once.
    if (avcodec_receive_packet(context_, packet_) < 0) {
        return {};
    }
    // The span points into the packet, so the copy must be made before the unref.
    std::vector<uint8_t> accessUnit =
        withParameterSets({packet_->data, static_cast<size_t>(packet_->size)});
    av_packet_unref(packet_);
    return accessUnit;
}

std::vector<uint8_t> H264Encoder::withParameterSets(std::span<const uint8_t> packet) {
    // x264 repeats its SPS and PPS before keyframes only; every picture gets the latest ones
    // here, so that a viewer can start (or restart its format) from any message.
    const auto units = findNalUnits(packet);
    for (const NalUnitSpan& unit : units) {
        const auto bytes = packet.subspan(unit.offset, unit.size);
        if (unit.type == 7) {
            sps_.assign(bytes.begin(), bytes.end());
        } else if (unit.type == 8) {
            pps_.assign(bytes.begin(), bytes.end());
        }
    }
    std::vector<uint8_t> out;
    out.reserve(packet.size() + sps_.size() + pps_.size() + 8);
    appendWithLongStartCode(out, sps_);
    appendWithLongStartCode(out, pps_);
    for (const NalUnitSpan& unit : units) {
        // Parameter sets from the packet were already written in front; skipping them here avoids
        // duplicates. Other units keep their order.
        if (unit.type != 7 && unit.type != 8) {
            appendWithLongStartCode(out, packet.subspan(unit.offset, unit.size));
        }
    }
    return out;
}

}  // namespace lumivar::phone
