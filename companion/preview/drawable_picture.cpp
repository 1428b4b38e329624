/*
 * Passes pictures in a drawable layout through untouched, sharing the same frame, and converts the
 * rest at the same size into a new frame. A null picture comes back null, as does any failed step.
 */
#include "companion/preview/drawable_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace lumivar {

bool isDrawablePicture(const AVFrame& picture) {
    switch (picture.format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return true;
        default:
            return false;
    }
}

std::shared_ptr<const AVFrame> drawablePicture(std::shared_ptr<const AVFrame> picture) {
    if (!picture || isDrawablePicture(*picture)) {
        return picture;
    }
    // The deleter frees the frame on each early return as well.
    std::shared_ptr<AVFrame> converted(av_frame_alloc(),
                                       [](AVFrame* done) { av_frame_free(&done); });
    if (!converted) {
        return nullptr;
    }
    // av_frame_get_buffer sizes the planes from format, width and height, so these must be set
    // first.
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = picture->width;
    converted->height = picture->height;
    // The copied properties include the sample aspect ratio, which placing the picture in its view
    // needs.
    if (av_frame_get_buffer(converted.get(), 0) < 0 ||
        av_frame_copy_props(converted.get(), picture.get()) < 0) {
        return nullptr;
    }
    SwsContext* context =
        sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                       picture->width, picture->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                       nullptr, nullptr);
    if (context == nullptr) {
        return nullptr;
    }
    const int rows = sws_scale(context, picture->data, picture->linesize, 0, picture->height,
                               converted->data, converted->linesize);
    sws_freeContext(context);
    // Source and output heights are equal, so fewer rows means a partial picture, which is
    // discarded.
    if (rows != picture->height) {
        return nullptr;
    }
    return converted;
}

}  // namespace lumivar
