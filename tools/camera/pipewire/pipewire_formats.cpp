/*
 * Translates between NodeFormat and the SPA pods that PipeWire negotiates with. An offer goes out
 * through buildFormatPod; the format agreed on comes back through parseFormatPod, and
 * buildBuffersPod then sizes the buffers from it with frameBytes and frameStride. The functions
 * keep no state between calls: pods are written into the caller's builder, so its memory must
 * outlive the pointers returned. Sizes and rates must be positive in both directions, which
 * hasSize checks.
 */
#include "tools/camera/pipewire/pipewire_formats.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace lumivar {
namespace {

// A bounded pool: a consumer that holds every buffer makes the producer drop instead of waiting
// or allocating more. GStreamer's pipewiresrc asks for at least 8 and holds several; with only 8
// two consumers of one node stalled and neither got a frame, with 16 both got every frame.
constexpr int kBuffersDefault = 16;
// Default and maximum are both 16, so negotiation can lower the count but not raise it; a consumer
// that asks for at least 8 still falls within 2 to 16.
constexpr int kBuffersMin = 2;
constexpr int kBuffersMax = 16;

// An empty result stands for a compressed encoding, and buildFormatPod picks its H.264 branch by
// it. A new raw encoding needs a case here and in encodingOf, or its offers would not read back.
std::optional<spa_video_format> rawFormat(NodeFormat::Encoding encoding) {
    switch (encoding) {
        case NodeFormat::Encoding::i420:
            return SPA_VIDEO_FORMAT_I420;
        case NodeFormat::Encoding::nv12:
            return SPA_VIDEO_FORMAT_NV12;
        case NodeFormat::Encoding::yuy2:
            return SPA_VIDEO_FORMAT_YUY2;
        case NodeFormat::Encoding::h264:
            break;
    }
    return std::nullopt;
}

std::optional<NodeFormat::Encoding> encodingOf(uint32_t rawFormat) {
    switch (rawFormat) {
        case SPA_VIDEO_FORMAT_I420:
            return NodeFormat::Encoding::i420;
        case SPA_VIDEO_FORMAT_NV12:
            return NodeFormat::Encoding::nv12;
        case SPA_VIDEO_FORMAT_YUY2:
            return NodeFormat::Encoding::yuy2;
        default:
            return std::nullopt;
    }
}

bool hasSize(const NodeFormat& format) {
    return format.width > 0 && format.height > 0 && format.rateNumerator > 0 &&
           format.rateDenominator > 0;
}

// The bound of 32767 a side keeps later sizes within int32_t: the largest YUY2 frame is 32767 *
// 32767 * 2 = 2147352578 bytes, just under 2^31. It is tested on the unsigned values, before a
// cast could hide a huge one. A rate part above INT_MAX turns negative in the cast and fails
// hasSize.
std::optional<NodeFormat> withGeometry(NodeFormat::Encoding encoding, spa_rectangle size,
                                       spa_fraction rate) {
    NodeFormat format{encoding, static_cast<int>(size.width), static_cast<int>(size.height),
                      static_cast<int>(rate.num), static_cast<int>(rate.denom)};
    if (size.width > 0x7fff || size.height > 0x7fff || !hasSize(format)) {
        return std::nullopt;
    }
    return format;
}

}  // namespace

size_t frameBytes(const NodeFormat& format) {
    // Widened before multiplying, so the product is not computed in int.
    const auto pixels = static_cast<size_t>(format.width) * static_cast<size_t>(format.height);
    switch (format.encoding) {
        case NodeFormat::Encoding::i420:
        case NodeFormat::Encoding::nv12:
            // The two chroma planes together take half as many bytes as luma, whether separate or
            // interleaved: 1920 x 1080 gives 2073600 + 1036800 = 3110400.
            return pixels + pixels / 2;
        case NodeFormat::Encoding::yuy2:
            return pixels * 2;
        case NodeFormat::Encoding::h264:
            break;
    }
    return kH264BufferBytes;
}

int32_t frameStride(const NodeFormat& format) {
    switch (format.encoding) {
        case NodeFormat::Encoding::i420:
        case NodeFormat::Encoding::nv12:
            return format.width;
        case NodeFormat::Encoding::yuy2:
            return format.width * 2;
        case NodeFormat::Encoding::h264:
            break;
    }
    return 0;
}

// Each property is a key followed by its value, so the order of these calls is the layout of the
// pod. The builder keeps counting after its memory runs out, and the final pop then yields null;
// that is why the calls in between go unchecked.
spa_pod* buildFormatPod(spa_pod_builder& builder, const NodeFormat& format) {
    if (!hasSize(format)) {
        return nullptr;
    }
    spa_rectangle size{static_cast<uint32_t>(format.width), static_cast<uint32_t>(format.height)};
    spa_fraction rate{static_cast<uint32_t>(format.rateNumerator),
                      static_cast<uint32_t>(format.rateDenominator)};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    if (const auto raw = rawFormat(format.encoding)) {
        spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
        spa_pod_builder_id(&builder, *raw);
    } else {
        spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_h264);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_H264_streamFormat, 0);
        // Byte-stream format with access-unit alignment promises start codes in the data and one
        // whole access unit per buffer, which is what kH264BufferBytes makes room for.
        spa_pod_builder_id(&builder, SPA_H264_STREAM_FORMAT_BYTESTREAM);
        spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_H264_alignment, 0);
        spa_pod_builder_id(&builder, SPA_H264_ALIGNMENT_AU);
    }
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
    spa_pod_builder_rectangle(&builder, size.width, size.height);
    spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
    spa_pod_builder_fraction(&builder, rate.num, rate.denom);
    return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

std::optional<NodeFormat> parseFormatPod(const spa_pod& pod) {
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (spa_format_parse(&pod, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video) {
        return std::nullopt;
    }
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        // Zeroed first, so a size or rate the parser leaves unset stays 0 and withGeometry turns
        // the format down.
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(&pod, &info) < 0) {
            return std::nullopt;
        }
        const auto encoding = encodingOf(info.format);
        if (!encoding) {
            return std::nullopt;
        }
        return withGeometry(*encoding, info.size, info.framerate);
    }
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_h264) {
        spa_video_info_h264 info{};
        if (spa_format_video_h264_parse(&pod, &info) < 0) {
            return std::nullopt;
        }
        return withGeometry(NodeFormat::Encoding::h264, info.size, info.framerate);
    }
    return std::nullopt;
}

spa_pod* buildBuffersPod(spa_pod_builder& builder, const NodeFormat& format) {
    // Fits for a format that came from parseFormatPod, thanks to the bound in withGeometry; H.264
    // gives 4194304.
    const auto size = static_cast<int32_t>(frameBytes(format));
    const int32_t stride = frameStride(format);
    // A mask with one bit per memory type, not a type number: the buffers may be shared memory
    // behind a file descriptor or plain memory.
    const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_frame choice{};
    spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
    // A Range choice reads its values by position: default, then minimum, then maximum. The choice
    // has to be popped before the next property begins, or that property would land inside it.
    spa_pod_builder_int(&builder, kBuffersDefault);
    spa_pod_builder_int(&builder, kBuffersMin);
    spa_pod_builder_int(&builder, kBuffersMax);
    spa_pod_builder_pop(&builder, &choice);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_blocks, 0);
    // One block holds the whole frame, so the planes of I420 and NV12 follow each other in it and
    // the stride below describes the luma rows.
    spa_pod_builder_int(&builder, 1);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_size, 0);
    spa_pod_builder_int(&builder, size);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_stride, 0);
    spa_pod_builder_int(&builder, stride);
    spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
    spa_pod_frame types{};
    // Flags marks the value as a set of acceptable bits, from which the other side may keep a
    // subset.
    spa_pod_builder_push_choice(&builder, &types, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&builder, dataTypes);
    spa_pod_builder_pop(&builder, &types);
    return static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

spa_pod* buildHeaderMetaPod(spa_pod_builder& builder) {
    // Pushes, fills and pops the object in one call, so no frame is needed here. The size reserves
    // room for one spa_meta_header with each buffer.
    return static_cast<spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

}  // namespace lumivar
