#include "tools/camera/stream_reader.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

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

namespace {

// The plug-in may be inside a queue-altered callback, or about to make one, on its own thread
// while a reader stops, and nothing tells the host when that is over. So the callback's context
// is a number looked up here, under the lock that removal also takes: a late callback finds
// nothing instead of freed memory. Made once and never destroyed, since plug-in threads may
// still call during the process's exit.
class WakeupTable {
  public:
    static WakeupTable& instance() {
        static WakeupTable* table = new WakeupTable;
        return *table;
    }
    uintptr_t add(StreamReader::Wakeup* wakeup);
    void remove(uintptr_t id);
    template <class F>
    void with(uintptr_t id, F&& f) {
        std::lock_guard lock(mutex_);
        if (const auto it = live_.find(id); it != live_.end()) {
            f(*it->second);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uintptr_t, StreamReader::Wakeup*> live_;
    uintptr_t next_ = 1;
};

uintptr_t WakeupTable::add(StreamReader::Wakeup* wakeup) {
    std::lock_guard lock(mutex_);
    live_[next_] = wakeup;
    return next_++;
}

void WakeupTable::remove(uintptr_t id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
}

}  // namespace

StreamReader::StreamReader(PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
                           std::vector<std::shared_ptr<SampleSink>> sinks)
    : host_(host),
      device_(device),
      stream_(stream),
      sinks_(std::move(sinks)),
      wakeup_(std::make_unique<Wakeup>()),
      wakeupId_(WakeupTable::instance().add(wakeup_.get())) {}

std::variant<std::unique_ptr<StreamReader>, std::string> StreamReader::start(
    PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
    std::vector<std::shared_ptr<SampleSink>> sinks) {
    const CMIOHardwarePlugInInterface& table = host.table();
    if (table.StreamCopyBufferQueue == nullptr || table.DeviceStartStream == nullptr ||
        table.DeviceStopStream == nullptr) {
        return std::string("the plug-in's table lacks the stream slots");
    }
    std::unique_ptr<StreamReader> reader(new StreamReader(host, device, stream, std::move(sinks)));
    OSStatus status =
        table.StreamCopyBufferQueue(host.ref(), stream, &StreamReader::queueAltered,
                                    reinterpret_cast<void*>(reader->wakeupId_), &reader->queue_);
    if (status != noErr || reader->queue_ == nullptr) {
        reader->stopped_ = true;
        return "StreamCopyBufferQueue failed: " + std::to_string(status);
    }
    reader->consumer_ = std::thread([r = reader.get()] { r->run(); });
    status = table.DeviceStartStream(host.ref(), device, stream);
    if (status != noErr) {
        reader->stop();
        return "DeviceStartStream failed: " + std::to_string(status);
    }
    return reader;
}

StreamReader::~StreamReader() {
    stop();
    WakeupTable::instance().remove(wakeupId_);
}

void StreamReader::queueAltered(CMIOStreamID, void*, void* refCon) {
    WakeupTable::instance().with(reinterpret_cast<uintptr_t>(refCon), [](Wakeup& wakeup) {
        {
            std::lock_guard lock(wakeup.mutex);
            wakeup.altered = true;
        }
        wakeup.changed.notify_one();
    });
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
    // Unhook the callback; the call hands out one more reference to the same queue.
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
