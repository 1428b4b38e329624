/*
 * Decodes a raw H.264 file from start to end and copies its 4:2:0 pictures into strings without
 * row padding. Packets go from the demuxer to the decoder, and drain() collects the finished
 * pictures after each one. A last drain after the end of input fetches those the decoder still
 * held back.
 */
#include "tools/camera/testing/i420_pictures.h"

#include "tools/camera/testing/libav_handles.h"

namespace lumivar::testing {
namespace {

std::string tightI420(const AVFrame& frame) {
    std::string bytes;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes and takes 15 + 6 + 6 = 27
        // bytes.
        const int width = plane == 0 ? frame.width : (frame.width + 1) / 2;
        const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
        for (int row = 0; row < height; ++row) {
            // Rows lie linesize bytes apart, which may exceed the width because of alignment, so
            // each row is copied alone.
            bytes.append(reinterpret_cast<const char*>(frame.data[plane]) +
                             static_cast<ptrdiff_t>(row) * frame.linesize[plane],
                         static_cast<size_t>(width));
        }
    }
    return bytes;
}

void drain(AVCodecContext* codec, AVFrame* frame, std::vector<std::string>& pictures) {
    while (avcodec_receive_frame(codec, frame) == 0) {
        if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
            pictures.push_back(tightI420(*frame));
        }
        av_frame_unref(frame);
    }
}

}  // namespace

std::vector<std::string> decodeI420Pictures(const std::filesystem::path& annexB) {
    Demuxer demuxer;
    if (avformat_open_input(&demuxer.context, annexB.c_str(), av_find_input_format("h264"),
                            nullptr) < 0 ||
        avformat_find_stream_info(demuxer.context, nullptr) < 0) {
        return {};
    }
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    Codec codec;
    codec.context = avcodec_alloc_context3(decoder);
    if (codec.context == nullptr ||
        avcodec_parameters_to_context(codec.context, demuxer.context->streams[0]->codecpar) < 0 ||
        avcodec_open2(codec.context, decoder, nullptr) < 0) {
        return {};
    }
    std::vector<std::string> pictures;
    Frame frame;
    Packet packet;
    while (av_read_frame(demuxer.context, packet.packet) >= 0) {
        avcodec_send_packet(codec.context, packet.packet);
        drain(codec.context, frame.frame, pictures);
        av_packet_unref(packet.packet);
    }
    // A null packet marks the end of input; without it, pictures delayed for reordering would be
    // lost.
    avcodec_send_packet(codec.context, nullptr);
    drain(codec.context, frame.frame, pictures);
    return pictures;
}

}  // namespace lumivar::testing
