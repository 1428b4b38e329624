#include "companion/preview/decode_worker.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "companion/preview/drawable_picture.h"
#include "platform/system/system_log.h"
#include "shared/video/picture_decoder.h"

namespace lumivar {

DecodeWorker::DecodeWorker(PictureSink sink, size_t mostQueued)
    : sink_(std::move(sink)), backlog_(mostQueued), thread_([this] { run(); }) {}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(mutex_);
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
    {
        std::lock_guard lock(mutex_);
        ++enqueued_;
        entry.generation = generation_.load();
        backlog_.push(std::move(entry));
    }
    wake_.notify_one();
}

uint64_t DecodeWorker::flush() {
    std::lock_guard lock(mutex_);
    backlog_.clear();
    return ++generation_;
}

DecodeWorker::Counters DecodeWorker::counters() const {
    std::lock_guard lock(mutex_);
    return {enqueued_, decoded_.load(), refused_.load(), backlog_.dropped(), handled_.load()};
}

void DecodeWorker::run() {
    std::optional<PictureDecoder> decoder;
    try {
        decoder.emplace(0, DecoderThreading::slicesOnly);
    } catch (const std::exception& error) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "preview",
                  std::string("preview decoder not made: ") + error.what());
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
        if (entry.generation != decoderGeneration_) {
            decoder.flush();
            decoderGeneration_ = entry.generation;
        }
        DecodedPicture picture = decoder.decode(entry.sample.get());
        refused_ = decoder.samplesRefused();
        if (!picture.frame) {
            return;
        }
        ++decoded_;
        std::shared_ptr<const AVFrame> drawable = drawablePicture(std::move(picture.frame));
        if (drawable) {
            sink_({std::move(drawable), picture.presentationTimeMs, entry.enqueuedAt,
                   entry.generation});
        }
    } catch (const std::exception& error) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "preview",
                  std::string("preview sample not decoded: ") + error.what());
    } catch (...) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "preview",
                  "preview sample not decoded");
    }
}

}  // namespace lumivar
