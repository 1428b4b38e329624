// Test-only owners of libavformat's and libavcodec's C objects, each freed when it goes, for the
// oracles that read our recordings and streams back.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumivar::testing {

struct Demuxer {
    AVFormatContext* context = nullptr;
    ~Demuxer() { avformat_close_input(&context); }
};
struct Codec {
    AVCodecContext* context = nullptr;
    ~Codec() { avcodec_free_context(&context); }
};
struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};
struct Packet {
    AVPacket* packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

}  // namespace lumivar::testing
