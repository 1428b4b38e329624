// The camera-service benchmark's consumers: PipeWire video streams of this process that ask a
// camera node for raw I420 at one size, as a browser or GStreamer would, and on each buffer take
// the time, read the frame's number out of its picture and look up when that frame was sent. All
// consumers share one PipeWire loop thread, so their own cost stays out of the measured process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/serve_consumer_record.h"
#include "platform/system/expected.h"

namespace lumivar::bench {

class PipeWireConsumers {
  public:
    // Connects to the PipeWire of this process's XDG_RUNTIME_DIR; why not when it cannot.
    [[nodiscard]] static Expected<std::unique_ptr<PipeWireConsumers>> connect();
    ~PipeWireConsumers();
    PipeWireConsumers(const PipeWireConsumers&) = delete;
    PipeWireConsumers& operator=(const PipeWireConsumers&) = delete;

    // The node.name of a Video/Source node with the Camera role whose name holds nameHolds (any
    // such node when empty), once one exists; empty after timeout.
    [[nodiscard]] std::optional<std::string> awaitCamera(const std::string& nameHolds,
                                                         std::chrono::milliseconds timeout);
    // True once a client with this application.name is connected (the session manager), within
    // timeout.
    [[nodiscard]] bool awaitClient(const std::string& applicationName,
                                   std::chrono::milliseconds timeout);

    // One more consumer of node target, asking for I420 at width x height.
    void add(const std::string& target, int width, int height,
             std::shared_ptr<ConsumerRecord> record);
    // Disconnects and destroys every consumer.
    void removeAll();
    [[nodiscard]] size_t count() const;

  private:
    struct Loop;
    struct Consumer;
    explicit PipeWireConsumers(std::unique_ptr<Loop> loop);
    [[nodiscard]] bool awaitGlobal(const std::string& type,
                                   const std::map<std::string, std::string>& wanted,
                                   const std::string& nameHolds, std::chrono::milliseconds timeout,
                                   std::string* name);

    std::unique_ptr<Loop> loop_;
    std::vector<std::unique_ptr<Consumer>> consumers_;
};

}  // namespace lumivar::bench
