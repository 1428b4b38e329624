/*
 * Draws synthetic pictures and turns them into H.264 access units with libx264. An encoder exists
 * only once its settings are checked and libavcodec has opened; after that each picture is painted
 * into one reused frame, sent to the codec, and whatever packets are ready pass through the
 * parameter set repeater into the returned list. Setup failures come back as an Expected, while
 * later failures are kept as text in error_, which the clip functions at the end turn into
 * exceptions. Flushing ends the stream, so it comes after the last picture.
 */
#include "shared/video/testing/h264_encoder.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace lumivar::testing {
namespace {

// No global header: the parameter sets stay in the stream, in front of every IDR picture, and
// each picture is one slice.
constexpr const char* kX264Params =
    "repeat-headers=1:slices=1:sliced-threads=0:threads=1:annexb=1:aud=0";

std::string describe(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

Expected<void> checkSettings(const EncoderSettings& settings) {
    if (settings.width < 16 || settings.height < 16 || settings.width % 2 != 0 ||
        settings.height % 2 != 0) {
        return Unexpected("unsupported picture size " + std::to_string(settings.width) + "x" +
                          std::to_string(settings.height));
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(settings.framesPerSecond > 0 && settings.framesPerSecond <= 1000)) {
        return Unexpected("unsupported frame rate " + std::to_string(settings.framesPerSecond));
    }
    if (settings.keyframeInterval < 0) {
        return Unexpected("negative keyframe interval");
    }
    return {};
}

// The descriptor's shifts give the chroma size, rounded up: a 160x120 picture has 80x60 chroma
// planes in yuv420p, 80x120 in yuv422p and 160x120 in yuv444p. The planes point into the frame, so
// they are good only while its buffer is.
PicturePlanes planesOf(AVFrame& frame) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    PicturePlanes picture;
    picture.bytesPerSample = descriptor->comp[0].depth > 8 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        const bool chroma = plane > 0;
        picture.planes[plane] = {
            frame.data[plane],
            frame.linesize[plane],
            chroma ? AV_CEIL_RSHIFT(frame.width, descriptor->log2_chroma_w) : frame.width,
            chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height,
        };
    }
    return picture;
}

// A diagonal ramp that moves a few samples per picture, so P pictures carry real motion.
void paintRamp(const PicturePlanes& picture, uint64_t frameNumber) {
    // The remainder keeps the cast in range without a jump in the motion: 256 steps of 3 make 768,
    // a multiple of 256, so picture 256 continues the ramp exactly where picture 0 began it.
    const int shift = static_cast<int>(frameNumber % 256) * 3;
    for (int index = 0; index < 3; ++index) {
        const PicturePlanes::Plane& plane = picture.planes[index];
        for (int y = 0; y < plane.height; ++y) {
            // The stride counts bytes, so the row is found before the pointer is cast to 16-bit
            // samples.
            uint8_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
            for (int x = 0; x < plane.width; ++x) {
                // Plane 1 of picture 2 at x 10, y 5 gets 10 + 10 + 6 + 40 = 66.
                const int value = (x + y * 2 + shift + index * 40) & 0xFF;
                if (picture.bytesPerSample == 1) {
                    row[x] = static_cast<uint8_t>(value);
                } else {
                    // Two more bits spread the ramp over the 10-bit range: 255 becomes 1020, below
                    // the limit of 1023.
                    reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << 2);
                }
            }
        }
    }
}

}  // namespace

// libavcodec's free functions take the address of a pointer and null it; here that is the local
// parameter.
void H264Encoder::CodecContextFree::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void H264Encoder::FrameFree::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void H264Encoder::PacketFree::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}

// Filling in the painter here lets encodeNext() call it without a check.
H264Encoder::H264Encoder(EncoderSettings settings) : settings_(std::move(settings)) {
    if (!settings_.painter) {
        settings_.painter = paintRamp;
    }
}

H264Encoder::~H264Encoder() = default;

Expected<std::unique_ptr<H264Encoder>> H264Encoder::create(EncoderSettings settings) {
    if (auto checked = checkSettings(settings); !checked) {
        return Unexpected(std::move(checked).error());
    }
    // The constructor is private, which std::make_unique could not reach. If open() fails, the
    // unique_ptr frees whatever it had allocated.
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(std::move(settings)));
    if (auto opened = encoder->open(); !opened) {
        return Unexpected(std::move(opened).error());
    }
    return encoder;
}

Expected<void> H264Encoder::open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        return Unexpected("libavcodec has no libx264 encoder");
    }
    const AVPixelFormat pixelFormat = av_get_pix_fmt(settings_.pixelFormat.c_str());
    if (pixelFormat == AV_PIX_FMT_NONE) {
        return Unexpected("unknown pixel format " + settings_.pixelFormat);
    }
    context_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) {
        return Unexpected("out of memory");
    }
    AVCodecContext& context = *context_;
    context.width = settings_.width;
    context.height = settings_.height;
    context.pix_fmt = pixelFormat;
    // The time base is the inverse of the rate, so one tick is one picture: 30.0 gives 30/1 and a
    // time base of 1/30.
    context.framerate = av_d2q(settings_.framesPerSecond, 1001000);
    context.time_base = av_inv_q(context.framerate);
    // The lower bound of 1 matters when both keyframeInterval and frames are 0.
    context.gop_size =
        settings_.keyframeInterval > 0 ? settings_.keyframeInterval : std::max(1, settings_.frames);
    // Without B pictures, decode order is the same as display order.
    context.max_b_frames = 0;
    // Slice threads would cut each picture into several slices; one thread keeps one slice.
    context.thread_count = 1;
    // The caller's options follow the fixed ones, so a key given in both takes the caller's value.
    std::string params = kX264Params;
    if (!settings_.x264Params.empty()) {
        params += ":" + settings_.x264Params;
    }
    // forced-idr: a picture sent as type I becomes an IDR picture, which a viewer can start from.
    if (av_opt_set(context.priv_data, "preset", settings_.preset.c_str(), 0) < 0 ||
        (!settings_.tune.empty() &&
         av_opt_set(context.priv_data, "tune", settings_.tune.c_str(), 0) < 0) ||
        av_opt_set(context.priv_data, "forced-idr", "1", 0) < 0 ||
        av_opt_set(context.priv_data, "x264-params", params.c_str(), 0) < 0) {
        return Unexpected("libx264 has no such options");
    }
    if (const int opened = avcodec_open2(&context, codec, nullptr); opened < 0) {
        return Unexpected("libx264 refused the settings: " + describe(opened));
    }
    // av_frame_get_buffer() sizes the planes from these three fields, so they are set first. It
    // may pad the rows, which is why painters must step by stride and not by width.
    frame_->format = pixelFormat;
    frame_->width = settings_.width;
    frame_->height = settings_.height;
    if (const int allocated = av_frame_get_buffer(frame_.get(), 0); allocated < 0) {
        return Unexpected("no picture buffer: " + describe(allocated));
    }
    return {};
}

std::vector<std::vector<uint8_t>> H264Encoder::encodeNext(bool forceKeyframe) {
    std::vector<std::vector<uint8_t>> out;
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so painting cannot alter a picture still waiting to
    // be encoded.
    if (const int writable = av_frame_make_writable(frame_.get()); writable < 0) {
        error_ = "no picture buffer: " + describe(writable);
        return out;
    }
    settings_.painter(planesOf(*frame_), frameNumber_);
    frame_->pts = static_cast<int64_t>(frameNumber_);
    frame_->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    ++frameNumber_;
    if (const int sent = avcodec_send_frame(context_.get(), frame_.get()); sent < 0) {
        error_ = "avcodec_send_frame: " + describe(sent);
        return out;
    }
    receivePackets(out);
    return out;
}

// A null frame switches the codec to draining. It takes no more pictures afterwards, so a later
// encodeNext() ends with an error.
std::vector<std::vector<uint8_t>> H264Encoder::finish() {
    std::vector<std::vector<uint8_t>> out;
    if (const int sent = avcodec_send_frame(context_.get(), nullptr); sent < 0) {
        error_ = "flushing the encoder: " + describe(sent);
        return out;
    }
    receivePackets(out);
    return out;
}

void H264Encoder::receivePackets(std::vector<std::vector<uint8_t>>& out) {
    for (;;) {
        const int status = avcodec_receive_packet(context_.get(), packet_.get());
        // EAGAIN means the encoder wants another picture first, EOF that draining is complete;
        // both are normal ends of the loop.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        if (status < 0) {
            error_ = "avcodec_receive_packet: " + describe(status);
            return;
        }
        std::vector<uint8_t> accessUnit =
            repeater_.accessUnit({packet_->data, static_cast<size_t>(packet_->size)});
        av_packet_unref(packet_.get());
        if (accessUnit.empty()) {
            error_ = "the encoder gave a picture before its SPS and PPS";
            return;
        }
        out.push_back(std::move(accessUnit));
    }
}

std::vector<std::vector<uint8_t>> encodeH264Clip(const EncoderSettings& settings) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics would flood the test output
    auto created = H264Encoder::create(settings);
    if (!created) {
        throw std::runtime_error(created.error());
    }
    const std::unique_ptr<H264Encoder> encoder = std::move(created).value();
    std::vector<std::vector<uint8_t>> accessUnits;
    // Checks error() before keeping the units, so a clip cut short by a failure is never returned.
    const auto take = [&](std::vector<std::vector<uint8_t>> units) {
        if (!encoder->error().empty()) {
            throw std::runtime_error(encoder->error());
        }
        std::move(units.begin(), units.end(), std::back_inserter(accessUnits));
    };
    for (int i = 0; i < settings.frames; ++i) {
        take(encoder->encodeNext());
    }
    take(encoder->finish());
    return accessUnits;
}

void writeH264Clip(const std::filesystem::path& file, const EncoderSettings& settings) {
    std::ofstream clip(file, std::ios::binary);
    for (const auto& unit : encodeH264Clip(settings)) {
        clip.write(reinterpret_cast<const char*>(unit.data()),
                   static_cast<std::streamsize>(unit.size()));
    }
    // Closing first flushes the buffered bytes, so the one check below covers a failed open, write
    // or flush.
    clip.close();
    if (!clip) {
        throw std::runtime_error("cannot write the clip " + file.string());
    }
}

// The static is initialised once even when several threads call at the same time; if encoding
// throws, the next call tries again.
const std::vector<std::vector<uint8_t>>& smallPhoneClip() {
    static const auto frames = [] {
        EncoderSettings settings;
        settings.width = 160;
        settings.height = 120;
        settings.frames = 4;
        return encodeH264Clip(settings);
    }();
    return frames;
}

}  // namespace lumivar::testing
