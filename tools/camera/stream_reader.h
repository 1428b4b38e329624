// StreamReader: a client application's use of one camera stream. It takes the stream's queue
// (StreamCopyBufferQueue, with a queue-altered callback that wakes its consumer thread), starts
// the stream, and on the consumer thread dequeues each sample, hands it to the sinks in order
// and releases it. stop() stops the stream, joins the thread and finishes the sinks.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/expected.h"
#include "tools/camera/plugin_host.h"
#include "tools/camera/sample_sink.h"

namespace lumivar {

class StreamReader {
  public:
    // The stream runs, or why not in one line (a status in signed decimal).
    [[nodiscard]] static Expected<std::unique_ptr<StreamReader>> start(
        PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
        std::vector<std::shared_ptr<SampleSink>> sinks);
    ~StreamReader();  // stops
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // DeviceStopStream, then the samples still queued go to the sinks, the thread ends, and the
    // sinks are finished. Once only; later calls do nothing.
    void stop();

    // Samples handed to the sinks so far (any thread).
    uint64_t samplesTaken() const { return samplesTaken_.load(); }

    struct Wakeup;  // what the queue-altered callback wakes

  private:
    StreamReader(PluginHost& host, CMIODeviceID device, CMIOStreamID stream,
                 std::vector<std::shared_ptr<SampleSink>> sinks);
    static void queueAltered(CMIOStreamID stream, void* token, void* refCon);
    void run();
    void drain();

    PluginHost& host_;
    CMIODeviceID device_;
    CMIOStreamID stream_;
    std::vector<std::shared_ptr<SampleSink>> sinks_;
    CMSimpleQueueRef queue_ = nullptr;  // our reference, released by stop
    std::unique_ptr<Wakeup> wakeup_;    // the callback's context
    std::thread consumer_;
    std::atomic<uint64_t> samplesTaken_{0};
    bool stopped_ = false;
};

}  // namespace lumivar
