/*
 * Loads a camera plug-in bundle, starts the first stream it finds and records when each sample
 * leaves that stream's queue. start goes from loading and hosting to the queue, the consumer
 * thread and the stream, and returns an error at the step that fails. Samples then pass from the
 * plug-in into the queue, the callback signals the Wakeup, and the consumer thread drains the
 * queue into the shared record.
 */
#include "bench/serve_plugin_consumer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/frameworks/core_media.h"
#include "platform/frameworks/sample_buffer.h"
#include "platform/frameworks/simple_queue.h"
#include "tools/camera/bundle_loader.h"
#include "tools/camera/plugin_host.h"

namespace lumivar::bench {
namespace {

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the queue-altered callback reaches. The plug-in may call it from its own thread at any
// time, also after the stream has stopped (the black picture when a phone goes), so it is never
// freed.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        changed.notify_one();
    }
    // The pending flag keeps a signal that comes before the wait starts, and hides spurious
    // wake-ups. Several signals merge into one, so the caller has to empty the queue after a
    // wake-up instead of taking one sample.
    void wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return pending; });
        pending = false;
    }
    static void queueAltered(CMIOStreamID, void*, void* refCon) {
        static_cast<Wakeup*>(refCon)->signal();
    }
};

}  // namespace

struct PluginConsumer::State {
    const ServeClip* clip = nullptr;
    std::shared_ptr<ConsumerRecord> record;
    std::unique_ptr<PluginHost> host;
    CMIODeviceID device = kCMIOObjectUnknown;
    CMIOStreamID stream = kCMIOObjectUnknown;
    CMSimpleQueueRef queue = nullptr;
    bool streaming = false;
    Wakeup* wakeup = new Wakeup;  // never freed, see Wakeup
    std::atomic<bool> stopping{false};
    std::thread consumer;

    void consume() {
        while (!stopping) {
            // Without a callback the queue is still looked at now and then.
            wakeup->wait(std::chrono::milliseconds(20));
            while (const void* element = CMSimpleQueueDequeue(queue)) {
                // Taken before the number is looked up, so that work does not count into the
                // sample's time.
                const int64_t taken = nowNanos();
                auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(element));
                record->arrived(numberOf(sample), taken);
                // The dequeued reference belongs to this thread, which gives it up once the sample
                // is recorded.
                CFRelease(sample);
            }
        }
    }

    [[nodiscard]] std::optional<int> numberOf(CMSampleBufferRef sample) const {
        CMBlockBufferRef data = CMSampleBufferGetDataBuffer(sample);
        char* bytes = nullptr;
        size_t contiguous = 0;
        if (data == nullptr ||
            CMBlockBufferGetDataPointer(data, 0, &contiguous, nullptr, &bytes) != noErr) {
            return std::nullopt;
        }
        return clipNumberOfTail(*clip,
                                std::span(reinterpret_cast<const uint8_t*>(bytes), contiguous));
    }
};

Expected<std::unique_ptr<PluginConsumer>> PluginConsumer::start(
    const std::filesystem::path& bundle, const ServeClip& clip,
    std::shared_ptr<ConsumerRecord> record) {
    auto state = std::make_unique<State>();
    // Kept as a pointer, so the caller's clip has to outlive the consumer.
    state->clip = &clip;
    state->record = std::move(record);
    BundleLoadResult loaded = loadBundle(bundle);
    if (auto* failed = std::get_if<BundleError>(&loaded)) {
        return Unexpected(failed->bundlePath.string() + ": " + failed->message);
    }
    auto started = PluginHost::start(std::get<LoadedPlugin>(std::move(loaded)));
    if (!started) {
        return Unexpected(std::move(started).error());
    }
    state->host = std::move(started).value();
    for (const PublishedDevice& device : state->host->devices()) {
        if (!device.streams.empty()) {
            state->device = device.id;
            state->stream = device.streams.front();
            break;
        }
    }
    if (state->stream == kCMIOObjectUnknown) {
        return Unexpected("the plug-in published no stream");
    }
    const CMIOHardwarePlugInInterface& table = state->host->table();
    OSStatus status = table.StreamCopyBufferQueue(
        state->host->ref(), state->stream, &Wakeup::queueAltered, state->wakeup, &state->queue);
    if (status != noErr || state->queue == nullptr) {
        return Unexpected("StreamCopyBufferQueue failed: " + std::to_string(status));
    }
    // Ownership moves into the consumer below, but the State object stays where it is, so this
    // pointer remains good for the thread and for the calls after the move.
    State* raw = state.get();
    state->consumer = std::thread([raw] { raw->consume(); });
    std::unique_ptr<PluginConsumer> consumer(new PluginConsumer(std::move(state)));
    status = table.DeviceStartStream(raw->host->ref(), raw->device, raw->stream);
    // Returning here destroys consumer, whose destructor joins the thread but skips the stop call
    // because streaming is still false.
    if (status != noErr) {
        return Unexpected("DeviceStartStream failed: " + std::to_string(status));
    }
    raw->streaming = true;
    return consumer;
}

PluginConsumer::PluginConsumer(std::unique_ptr<State> state) : state_(std::move(state)) {}

PluginConsumer::~PluginConsumer() {
    if (state_->streaming) {
        state_->host->table().DeviceStopStream(state_->host->ref(), state_->device, state_->stream);
    }
    // The flag is set before the signal, so the woken thread sees it and leaves without sitting
    // out its 20 ms wait. The join has to come before State is destroyed because consume uses its
    // queue, clip and record.
    state_->stopping = true;
    state_->wakeup->signal();
    state_->consumer.join();
}

}  // namespace lumivar::bench
