/*
 * Feeds packets to a single-threaded libavcodec H.264 decoder and hands out the pictures as they
 * become ready. Each packet is sent and then the decoder is emptied, and a final flush brings out
 * the pictures still held back for reordering.
 */
#include "shared/video/testing/libavcodec_oracle.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace lumivar::testing {

int decodeWithLibavcodec(const std::vector<std::vector<uint8_t>>& packets,
                         const std::vector<uint8_t>& extradata,
                         const std::function<void(const AVFrame& picture)>& onPicture) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!context) {
        return -1;
    }
    context->thread_count = 1;
    if (!extradata.empty()) {
        // libavcodec may read past the end of extradata, hence the zeroed padding. The context
        // owns this buffer and frees it, so it must come from av_malloc's family, and it must be
        // set before avcodec_open2 reads it.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata.begin(), extradata.end(), context->extradata);
        context->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(context.get(), codec, nullptr) != 0) {
        return -1;
    }
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    const auto receive = [&] {
        // One packet can yield no picture or several, so this runs until the decoder has none
        // ready. The picture's data is released after the callback returns; a caller that wants to
        // keep it must copy or reference it.
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            onPicture(*frame);
            av_frame_unref(frame.get());
        }
    };
    int failures = 0;
    for (const std::vector<uint8_t>& data : packets) {
        if (av_new_packet(packet.get(), static_cast<int>(data.size())) != 0) {
            ++failures;
            continue;
        }
        std::copy(data.begin(), data.end(), packet->data);
        if (avcodec_send_packet(context.get(), packet.get()) != 0) {
            ++failures;
        }
        av_packet_unref(packet.get());
        receive();
    }
    // A null packet starts draining: no more input is accepted, and the delayed pictures come out.
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return failures;
}

}  // namespace lumivar::testing
