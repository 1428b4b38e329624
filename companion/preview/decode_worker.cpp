/*
 * Moves samples from the callers' threads through a bounded backlog to one worker thread, which
 * decodes them and passes drawable pictures to the sink. mutex_ guards the backlog, the stop flag
 * and the start of a generation; decoding and the sink run outside it, so a slow picture does not
 * hold up enqueue. Each entry carries the generation it was queued in, and the worker flushes the
 * decoder when that number changes.
 */
#include "companion/preview/decode_worker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/companion_log.h"
#include "companion/preview/drawable_picture.h"
#include "shared/video/picture_decoder.h"

namespace lumivar {

namespace {

// The samples in kMostBehind at the sample's rate (30 fps where it has no duration).
size_t queuedFor(CMSampleBufferRef sample) {
    const CMTime duration = CMSampleBufferGetDuration(sample);
    double framesPerSecond = 30;
    if ((duration.flags & kCMTimeFlags_Valid) != 0 && duration.value > 0 &&
        duration.timescale > 0) {
        framesPerSecond =
            static_cast<double>(duration.timescale) / static_cast<double>(duration.value);
    }
    const double seconds = std::chrono::duration<double>(DecodeWorker::kMostBehind).count();
    // A duration of 1/30 s gives 30 * 0.5 = 15 samples; 10 fps gives 5, raised to 8. The cap of
    // 1000 fps keeps a tiny duration from asking for more than 500.
    const double samples = std::ceil(std::min(framesPerSecond, 1000.0) * seconds);
    return std::max(DecodeWorker::kLeastQueued, static_cast<size_t>(samples));
}

// As the decoder gives a picture's time.
int64_t millisecondsOf(CMTime time) {
    if ((time.flags & kCMTimeFlags_Valid) == 0 || time.timescale <= 0) {
        return 0;
    }
    // Whole milliseconds, cut off: 3003 / 90000 gives 33. enqueuedAtOf compares these for
    // equality.
    return time.value * 1000 / time.timescale;
}

}  // namespace

// thread_ is the last member, so all that run() uses is built before the thread starts.
DecodeWorker::DecodeWorker(PictureSink sink, std::optional<size_t> mostQueued)
    : sink_(std::move(sink)),
      backlog_(mostQueued.value_or(kLeastQueued)),
      mostQueued_(mostQueued),
      thread_([this] { run(); }) {}

std::chrono::steady_clock::time_point DecodeWorker::enqueuedAtOf(
    int64_t presentationTimeMs, const SampleBacklog::Entry& current) {
    // Entries passed on the way to the match are discarded for good. Without a match the queue
    // ends up empty and the current sample's time stands in.
    while (!inDecoder_.empty()) {
        const InDecoder oldest = inDecoder_.front();
        inDecoder_.pop_front();
        if (oldest.presentationTimeMs == presentationTimeMs) {
            return oldest.enqueuedAt;
        }
    }
    return current.enqueuedAt;
}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, or the worker could test the flag, miss the wake-up and wait
        // forever. Samples still waiting are not decoded.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DecodeWorker::enqueue(CMSampleBufferRef sample,
                           std::chrono::steady_clock::time_point enqueuedAt) {
    if (sample == nullptr) {
        return;
    }
    SampleBacklog::Entry entry{CFRef<CMSampleBufferRef>::retain(sample), enqueuedAt, 0,
                               isIdrSample(sample)};
    const size_t bound = mostQueued_.value_or(queuedFor(sample));
    bool sayDropped = false;
    {
        std::lock_guard lock(mutex_);
        ++enqueued_;
        // Read under the lock flush() holds, so no entry queued after a flush carries the old
        // generation.
        entry.generation = generation_.load();
        backlog_.setMostQueued(bound);
        const uint64_t dropped = backlog_.dropped();
        backlog_.push(std::move(entry));
        // The exchange runs only when this push dropped something, so the one log line is not used
        // up early.
        sayDropped = backlog_.dropped() != dropped && !std::exchange(saidDropped_, true);
    }
    wake_.notify_one();
    if (sayDropped) {
        previewLog.info("preview decoding fell behind on " + std::to_string(frameThreads_.load()) +
                        " frame threads with " + std::to_string(bound) +
                        " samples waiting: dropping to the next IDR picture");
    }
}

uint64_t DecodeWorker::flush() {
    std::lock_guard lock(mutex_);
    backlog_.clear();
    saidDropped_ = false;
    return ++generation_;
}

DecodeWorker::Counters DecodeWorker::counters() const {
    std::lock_guard lock(mutex_);
    return {enqueued_,          decoded_.load(), refused_.load(),
            backlog_.dropped(), handled_.load(), frameThreads_.load()};
}

void DecodeWorker::run() {
    std::optional<PictureDecoder> decoder;
    try {
        decoder.emplace(0, DecoderThreading::framesWhileBehind);
    } catch (const std::exception& error) {
        previewLog.error(std::string("preview decoder not made: ") + error.what());
    }
    for (;;) {
        std::optional<SampleBacklog::Entry> entry;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || backlog_.size() != 0; });
            if (stopping_) {
                return;
            }
            entry = backlog_.pop();
        }
        if (!entry || !decoder) {
            continue;
        }
        handle(*decoder, *entry);
        ++handled_;
    }
}

void DecodeWorker::handle(PictureDecoder& decoder, const SampleBacklog::Entry& entry) {
    try {
        // The decoder belongs to this thread, so flush() leaves it alone and the decoder is
        // flushed here, with the old enqueue times forgotten.
        if (entry.generation != decoderGeneration_) {
            decoder.flush();
            decoderGeneration_ = entry.generation;
            inDecoder_.clear();
        }
        // More than any decoder holds: samples that gave no picture (refused, waited out).
        constexpr size_t kMostInDecoder = 64;
        if (inDecoder_.size() >= kMostInDecoder) {
            inDecoder_.pop_front();
        }
        // Recorded before decoding, as the picture may come out of this very call.
        inDecoder_.push_back(
            {millisecondsOf(CMSampleBufferGetPresentationTimeStamp(entry.sample.get())),
             entry.enqueuedAt});
        std::vector<DecodedPicture> pictures = decoder.decodePictures(entry.sample.get());
        refused_ = decoder.samplesRefused();
        frameThreads_ = decoder.frameThreads();
        for (DecodedPicture& picture : pictures) {
            ++decoded_;
            std::shared_ptr<const AVFrame> drawable = drawablePicture(std::move(picture.frame));
            // A picture that cannot be converted still counts as decoded.
            if (drawable) {
                sink_({std::move(drawable), picture.presentationTimeMs,
                       enqueuedAtOf(picture.presentationTimeMs, entry), entry.generation});
            }
        }
    } catch (const std::exception& error) {
        previewLog.error(std::string("preview sample not decoded: ") + error.what());
    } catch (...) {
        previewLog.error("preview sample not decoded");
    }
}

}  // namespace lumivar
