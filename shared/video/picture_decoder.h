// PictureDecoder: the phone's compressed samples decoded into pictures with libavcodec, for the
// camera service and the app's preview (never the plug-in: its client decodes). It opens from a
// sample's format description (SPS and PPS as avcC extradata), reopens when the description
// changes, and is tuned for latency: it starts with one thread and low delay, and only when its
// decode times show it falling behind the stream's rate (larger pictures than 1080p) does it take
// one more frame thread, from the next IDR picture on: the fewest that keep up with this video
// on this machine, each extra one holding every picture back by a frame. A caller that counts
// every frame of delay (the preview) has them only while one thread falls behind, and lets them
// go again once they keep up with ease; or never.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/frameworks/sample_buffer.h"

struct AVFrame;

namespace lumivar {

// A decoded picture, shared by reference: libavcodec's frame (its planes, size, pixel format and
// colour description) and the sample's presentation time in milliseconds.
struct DecodedPicture {
    std::shared_ptr<const AVFrame> frame;
    int64_t presentationTimeMs = 0;
};

// How the decoder may spread its work over the cores.
enum class DecoderThreading {
    // Frame threads where one thread would not keep up (frameThreadsFor).
    framesToKeepUp,
    // Never frame threads: low delay always, and slice threads for pictures cut into slices.
    slicesOnly,
    // One thread with low delay (and slice threads) while it keeps up; frame threads, up to the
    // cores whatever the size, while it falls behind; one again at an IDR picture once the
    // threads have kept up without waiting for ten seconds of video (longer each time one
    // thread falls behind again).
    framesWhileBehind,
};

class PictureDecoder {
  public:
    // cores: the processors the decoder's threads may use (the machine's by default).
    explicit PictureDecoder(unsigned cores = 0,
                            DecoderThreading threading = DecoderThreading::framesToKeepUp);
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // One compressed sample (a length-prefixed slice with its H.264 format description): the
    // picture it completes, or a null frame when it completes none (refused, or the decoder
    // waits for more). A sample without a description, or one the decoder refuses, is counted
    // and dropped; the next IDR picture recovers. Not thread-safe: one caller thread.
    [[nodiscard]] DecodedPicture decode(CMSampleBufferRef sample);
    // The same, with every picture the sample completes, oldest first: none or one, or more
    // at an IDR picture where the number of frame threads changes and the pictures the old
    // threads still held come out (decode returns only the newest of them).
    [[nodiscard]] std::vector<DecodedPicture> decodePictures(CMSampleBufferRef sample);
    // Forgets the pictures in flight; the next picture must be an IDR.
    void flush();

    [[nodiscard]] uint64_t picturesDecoded() const;
    [[nodiscard]] uint64_t samplesRefused() const;
    // The frame threads in use (1 when none); 0 before the first description.
    [[nodiscard]] int frameThreads() const;

    // The most frame threads a decoder takes for pictures of this size at this rate on `cores`
    // processors: 1 up to 1920 x 1080; above, what such pictures need on the machines this runs
    // on with a tenth to spare, never more than the cores.
    [[nodiscard]] static int frameThreadsFor(int width, int height, double framesPerSecond,
                                             unsigned cores);

  private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
};

}  // namespace lumivar
