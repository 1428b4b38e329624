// DecodeWorker: the display layer's own thread that decodes. enqueue hands it a retained
// sample and returns; the thread decodes the samples in order with a PictureDecoder (low delay
// on one thread while that keeps up, frame threads while it falls behind) and gives each picture
// to the sink, on the worker thread. The backlog is bounded (SampleBacklog); the first time in a
// generation it drops to the next IDR picture it says so in one log line. flush drops what
// waits and has the decoder flushed before the next sample; each flush starts a new generation,
// and pictures carry theirs. The thread stops and joins when the worker goes; nothing thrown
// leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
        int frameThreads = 0;        // the decoder's now (1 when none; 0 before the first)
    };

    // The backlog holds this much video, and at least kLeastQueued samples: a burst from the
    // link, or an IDR picture that takes many frame intervals to decode (a detailed 4K picture
    // takes a quarter of a second on one thread), is caught up on, with frame threads where one
    // thread cannot; a decoder that stays behind even so drops.
    static constexpr std::chrono::milliseconds kMostBehind{500};
    static constexpr size_t kLeastQueued = 8;

    // mostQueued: the backlog's bound in samples; none: kMostBehind at the samples' rate.
    explicit DecodeWorker(PictureSink sink, std::optional<size_t> mostQueued = std::nullopt);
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
    // When the sample of the picture with this time was enqueued: frame threads hand a picture
    // out while decoding a later sample.
    std::chrono::steady_clock::time_point enqueuedAtOf(int64_t presentationTimeMs,
                                                       const SampleBacklog::Entry& current);

    PictureSink sink_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    SampleBacklog backlog_;
    std::optional<size_t> mostQueued_;
    bool saidDropped_ = false;  // in this generation
    bool stopping_ = false;
    uint64_t enqueued_ = 0;
    std::atomic<uint64_t> generation_{0};
    // Worker thread only, but read by counters().
    std::atomic<uint64_t> decoded_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> handled_{0};
    std::atomic<int> frameThreads_{0};
    uint64_t decoderGeneration_ = 0;
    struct InDecoder {
        int64_t presentationTimeMs = 0;
        std::chrono::steady_clock::time_point enqueuedAt;
    };
    std::deque<InDecoder> inDecoder_;  // worker thread only, oldest first
    std::thread thread_;
};

}  // namespace lumivar
