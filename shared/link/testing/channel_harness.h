// ChannelHarness: a LinkChannel with a RecordingDelegate, for channel tests, and the configs they
// build it with.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/link/link_channel.h"
#include "shared/link/testing/recording_delegate.h"

namespace lumivar::testing {

// Network phones only, at these endpoint texts.
inline LinkChannelConfig networkConfig(const std::vector<std::string>& endpoints) {
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    for (const auto& text : endpoints) {
        config.endpoints.push_back(*parsePeerEndpoint(text));
    }
    return config;
}

struct ChannelHarness {
    explicit ChannelHarness(LinkChannelConfig config)
        : delegate(std::make_shared<RecordingDelegate>()),
          channel(std::make_unique<LinkChannel>(std::move(config))) {
        channel->setDelegate(delegate.get());
    }
    void connect() { channel->connect(PeerChannel::channelPortNumber); }

    // Waits for work posted now to run on the delivery thread: without a dispatcher that is the
    // I/O thread, so everything it had queued before (and delivered, which is immediate there)
    // is done. False when it did not run within the generous time.
    [[nodiscard]] bool settle() {
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        return channel->post([ran] { ran->set_value(); }) &&
               done.wait_for(RecordingDelegate::kGenerous) == std::future_status::ready;
    }

    std::shared_ptr<RecordingDelegate> delegate;
    std::unique_ptr<LinkChannel> channel;
};

}  // namespace lumivar::testing
