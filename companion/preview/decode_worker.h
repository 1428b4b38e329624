// DecodeWorker: the display layer's own thread that decodes. enqueue hands it a retained
// sample and returns; the thread decodes the samples in order with a PictureDecoder (low delay,
// no frame threads) and gives each picture to the sink, on the worker thread. The backlog is
// bounded (SampleBacklog). flush drops what waits and has the decoder flushed before the next
// sample; each flush starts a new generation, and pictures carry theirs. The thread stops and
// joins when the worker goes; nothing thrown leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "companion/preview/preview_picture.h"
#include "companion/preview/sample_backlog.h"
#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

class PictureDecoder;

class DecodeWorker {
  public:
    // Runs on the worker thread, for each picture decoded; must not throw.
    using PictureSink = std::function<void(PreviewPicture)>;

    struct Counters {
        uint64_t enqueued = 0;
        uint64_t decoded = 0;
        uint64_t refused = 0;        // samples the decoder could not decode
        uint64_t droppedBehind = 0;  // samples dropped because decoding fell behind
        uint64_t handled = 0;        // samples the decoder has been through
    };

    // 130 ms of 60 fps video, 270 ms of 30: a burst from the link, or an IDR picture that takes
    // several frame intervals to decode, is caught up on; a decoder that stays behind drops.
    static constexpr size_t kMostQueued = 8;

    explicit DecodeWorker(PictureSink sink, size_t mostQueued = kMostQueued);
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Any thread. Retains the sample; never copies it.
    void enqueue(CMSampleBufferRef sample, std::chrono::steady_clock::time_point enqueuedAt);
    // Any thread. Returns the new generation.
    uint64_t flush();
    [[nodiscard]] uint64_t generation() const { return generation_.load(); }
    [[nodiscard]] Counters counters() const;

  private:
    void run();
    void handle(PictureDecoder& decoder, const SampleBacklog::Entry& entry);

    PictureSink sink_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    SampleBacklog backlog_;
    bool stopping_ = false;
    uint64_t enqueued_ = 0;
    std::atomic<uint64_t> generation_{0};
    // Worker thread only, but read by counters().
    std::atomic<uint64_t> decoded_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> handled_{0};
    uint64_t decoderGeneration_ = 0;
    std::thread thread_;
};

}  // namespace lumivar
