// The plug-in path's own figure for the camera-service benchmark: the built plug-in loaded into
// this process as the camera host loads it, its stream started, and every sample taken out of the
// stream's queue on a thread of its own, woken by the queue-altered callback; each sample is told
// by the end of its bytes and recorded with the time it left the queue.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/serve_clip.h"
#include "bench/serve_consumers.h"
#include "platform/system/expected.h"

namespace lumivar::bench {

class PluginConsumer {
  public:
    // Loads and starts the bundle; why not, in one line, when it cannot.
    [[nodiscard]] static Expected<std::unique_ptr<PluginConsumer>> start(
        const std::filesystem::path& bundle, const ServeClip& clip,
        std::shared_ptr<ConsumerRecord> record);
    // Stops the stream and the consumer thread, then unloads the plug-in.
    ~PluginConsumer();
    PluginConsumer(const PluginConsumer&) = delete;
    PluginConsumer& operator=(const PluginConsumer&) = delete;

  private:
    struct State;
    explicit PluginConsumer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumivar::bench
