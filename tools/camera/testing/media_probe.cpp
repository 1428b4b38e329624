/*
 * Opens a media file, picks its best video stream and decodes it to the end, counting the pictures
 * that come out. Packets pass from the demuxer through the decoder to drain(), which updates the
 * result. Width and height are those of the last picture decoded.
 */
#include "tools/camera/testing/media_probe.h"

#include "tools/camera/testing/libav_handles.h"

namespace lumivar::testing {
namespace {

void drain(AVCodecContext* codec, AVFrame* frame, ProbedVideo& video) {
    while (avcodec_receive_frame(codec, frame) == 0) {
        ++video.decodedFrames;
        video.width = frame->width;
        video.height = frame->height;
        av_frame_unref(frame);
    }
}

}  // namespace

std::optional<ProbedVideo> probeVideo(const std::filesystem::path& file, const char* formatName) {
    Demuxer demuxer;
    const AVInputFormat* format = formatName ? av_find_input_format(formatName) : nullptr;
    if (avformat_open_input(&demuxer.context, file.c_str(), format, nullptr) < 0 ||
        avformat_find_stream_info(demuxer.context, nullptr) < 0) {
        return std::nullopt;
    }
    const AVCodec* decoder = nullptr;
    // This also selects the decoder; a stream without one is treated like a file without video.
    const int index = av_find_best_stream(demuxer.context, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) {
        return std::nullopt;
    }
    Codec codec;
    codec.context = avcodec_alloc_context3(decoder);
    if (codec.context == nullptr ||
        avcodec_parameters_to_context(codec.context, demuxer.context->streams[index]->codecpar) <
            0 ||
        avcodec_open2(codec.context, decoder, nullptr) < 0) {
        return std::nullopt;
    }
    ProbedVideo video;
    video.codec = decoder->name;
    // The container counts in units of AV_TIME_BASE, so 2500000 becomes 2.5 seconds. An unknown
    // duration is negative and leaves the field at 0.
    if (demuxer.context->duration > 0) {
        video.durationSeconds = static_cast<double>(demuxer.context->duration) / AV_TIME_BASE;
    }
    Frame frame;
    Packet packet;
    while (av_read_frame(demuxer.context, packet.packet) >= 0) {
        // Packets of other streams, such as audio, must not reach the video decoder.
        if (packet.packet->stream_index == index) {
            avcodec_send_packet(codec.context, packet.packet);
            drain(codec.context, frame.frame, video);
        }
        av_packet_unref(packet.packet);
    }
    // The null packet starts the flush, so that delayed pictures are counted too.
    avcodec_send_packet(codec.context, nullptr);
    drain(codec.context, frame.frame, video);
    return video;
}

}  // namespace lumivar::testing
