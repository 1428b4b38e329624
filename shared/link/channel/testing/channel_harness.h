// ChannelHarness: a LinkChannel with a RecordingDelegate, for channel tests, and the configs they
// build it with.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shared/link/channel/link_channel.h"
#include "shared/link/channel/testing/recording_delegate.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar::testing {

// The phone's messages, as PhoneLink has its channel deliver them (phoneMessageTypes of
// shared/link/devices, which the channel does not know): video, and the newest of the settings,
// state, applications and client messages, JSON text of at most maxJSONTextBytes.
inline DeliveredTypes phoneTypes() {
    DeliveredTypes types;
    types.video = {rawValue(MessageType::video)};
    types.newestOnly = {rawValue(MessageType::settings), rawValue(MessageType::state),
                        rawValue(MessageType::activeApps), rawValue(MessageType::clientApp)};
    types.maxMessageBytes = maxJSONTextBytes;
    return types;
}

// Network phones only, at these endpoint texts, delivering the phone's messages.
inline LinkChannelConfig networkConfig(const std::vector<std::string>& endpoints) {
    LinkChannelConfig config;
    config.delivered = phoneTypes();
    config.useUsbmuxd = false;
    for (const auto& text : endpoints) {
        config.endpoints.push_back(*parsePeerEndpoint(text));
    }
    return config;
}

// The channel delivers the phone's messages (phoneTypes()), whatever config.delivered held.
struct ChannelHarness {
    explicit ChannelHarness(LinkChannelConfig config)
        : delegate(std::make_shared<RecordingDelegate>()),
          channel(std::make_unique<LinkChannel>(withPhoneTypes(std::move(config)))) {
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

  private:
    static LinkChannelConfig withPhoneTypes(LinkChannelConfig config) {
        config.delivered = phoneTypes();
        return config;
    }
};

}  // namespace lumivar::testing
