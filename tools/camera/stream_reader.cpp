#include "tools/camera/stream_reader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumivar {
namespace {

// The consumer also looks at the queue this often, for plug-ins that do not call back when they
// enqueue.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

struct StreamReader::Wakeup {
    std::mutex mutex;
    std::condition_variable changed;
    bool altered = false;
    bool stopping = false;
};

StreamReader::StreamReader(PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
                           std::vector<std::shared_ptr<SampleSink>> sinks)
    : host_(host),
      device_(device),
      stream_(stream),
      sinks_(std::move(sinks)),
      wakeup_(std::make_unique<Wakeup>()) {}

Expected<std::unique_ptr<StreamReader>> StreamReader::start(
    PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
    std::vector<std::shared_ptr<SampleSink>> sinks) {
    const CMIOHardwarePlugInInterface& table = host.table();
    if (table.StreamCopyBufferQueue == nullptr || table.DeviceStartStream == nullptr ||
        table.DeviceStopStream == nullptr) {
        return Unexpected("the plug-in's table lacks the stream slots");
    }
    std::unique_ptr<StreamReader> reader(new StreamReader(host, device, stream, std::move(sinks)));
    OSStatus status = table.StreamCopyBufferQueue(host.ref(), stream, &StreamReader::queueAltered,
                                                  reader->wakeup_.get(), &reader->queue_);
    if (status != noErr || reader->queue_ == nullptr) {
        reader->stopped_ = true;
        return Unexpected("StreamCopyBufferQueue failed: " + std::to_string(status));
    }
    reader->consumer_ = std::thread([r = reader.get()] { r->run(); });
    status = table.DeviceStartStream(host.ref(), device, stream);
    if (status != noErr) {
        reader->stop();
        return Unexpected("DeviceStartStream failed: " + std::to_string(status));
    }
    return reader;
}

StreamReader::~StreamReader() {
    stop();
}

void StreamReader::queueAltered(CMIOStreamID, void*, void* refCon) {
    auto& wakeup = *static_cast<Wakeup*>(refCon);
    {
        std::lock_guard lock(wakeup.mutex);
        wakeup.altered = true;
    }
    wakeup.changed.notify_one();
}

void StreamReader::drain() {
    while (const void* element = CMSimpleQueueDequeue(queue_)) {
        auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(element));
        for (const auto& sink : sinks_) {
            sink->consume(sample);
        }
        ++samplesTaken_;
        CFRelease(sample);  // the queue's entry held one reference for the consumer
    }
}

void StreamReader::run() {
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(wakeup_->mutex);
            wakeup_->changed.wait_for(lock, kPollInterval,
                                      [this] { return wakeup_->altered || wakeup_->stopping; });
            wakeup_->altered = false;
            stopping = wakeup_->stopping;
        }
        // The exception-free sinks are called here; nothing may leave this thread.
        try {
            drain();
            for (const auto& sink : sinks_) {
                sink->idle();
            }
        } catch (...) {
        }
        if (stopping) {
            return;
        }
    }
}

void StreamReader::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    const CMIOHardwarePlugInInterface& table = host_.table();
    table.DeviceStopStream(host_.ref(), device_, stream_);
    {
        std::lock_guard lock(wakeup_->mutex);
        wakeup_->stopping = true;
    }
    wakeup_->changed.notify_one();
    if (consumer_.joinable()) {
        consumer_.join();  // it drains what was queued before it ends
    }
    // Unhook the callback; once that returns the plug-in calls it no more, so the wakeup may go
    // with the reader. The call hands out one more reference to the same queue.
    CMSimpleQueueRef again = nullptr;
    if (table.StreamCopyBufferQueue(host_.ref(), stream_, nullptr, nullptr, &again) == noErr) {
        CFRelease(again);
    }
    CFRelease(queue_);
    queue_ = nullptr;
    for (const auto& sink : sinks_) {
        sink->finish();
    }
}

}  // namespace lumivar
