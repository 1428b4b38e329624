// FakePeerChannel: a peer channel for controller tests. It records every call the controller
// makes (setDelegate, connect, each send with its type and JSON) as readable lines in an event
// log that a test's listeners may share, so the order across sends and listener calls is seen;
// and it lets the test play the phone side by delivering the four callbacks. The test's thread
// is the delivery thread: callbacks run inline, posted work waits until runPosted().
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "shared/link/channel/peer_channel.h"
#include "shared/link/devices/device_protocol.h"
#include "shared/records/active_app.h"
#include "shared/records/settings.h"

namespace lumivar::testing {

using EventLog = std::vector<std::string>;

// How sent messages read in the log:
//   "A <- state(active=true, video=false)"   103
//   "A <- clientApp(Name, icon=)"            105 (" of [...]" when it lists several)
//   "A <- settings(Name, fps=30)"            101
//   "A <- 999 <payload>"                     anything else, or JSON that does not parse
inline std::string describeSend(uint32_t type, const std::string& deviceId,
                                const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    const std::string prefix = deviceId + " <- ";
    auto text = [&json](const char* key) {
        return json.contains(key) ? json[key].dump() : std::string("missing");
    };
    if (!json.is_discarded() && json.is_object()) {
        if (type == 103) {
            return prefix + "state(active=" + text("isActive") +
                   ", video=" + text("isTransmittingVideo") + ")";
        }
        if (type == 105) {
            std::string said = prefix + "clientApp(" + json.value("name", "?") +
                               ", icon=" + json.value("iconPath", "?") + ")";
            if (json.contains("applications")) {
                said += " of " + json["applications"].dump();
            }
            return said;
        }
        if (type == 101) {
            return prefix + "settings(" + json.value("name", "?") + ", fps=" + text("activeFPS") +
                   ")";
        }
    }
    return prefix + std::to_string(type) + " " + payload;
}

class FakePeerChannel : public PeerChannel {
  public:
    explicit FakePeerChannel(std::shared_ptr<EventLog> log = std::make_shared<EventLog>())
        : log_(std::move(log)) {}

    void setDelegate(PeerChannelDelegate* delegate) override {
        log_->push_back(delegate ? "setDelegate" : "clearDelegate");
        delegate_ = delegate;
    }
    void connect(uint16_t port) override { log_->push_back("connect " + std::to_string(port)); }
    void sendPayload(std::string payload, uint32_t type, const std::string& deviceId) override {
        log_->push_back(describeSend(type, deviceId, payload));
        payloads.push_back(payload);
    }
    bool post(std::function<void()> work) override {
        if (refusePosts) {
            return false;
        }
        posted_.push_back(std::move(work));
        return true;
    }
    bool isDeliveryThread() const override { return std::this_thread::get_id() == thread_; }
    // Runs the posted work in order, including work posted meanwhile.
    void runPosted() {
        while (!posted_.empty()) {
            auto work = std::move(posted_.front());
            posted_.pop_front();
            work();
        }
    }
    // A channel that is stopping: post refuses work.
    bool refusePosts = false;

    // The phone side.
    void connectPhone(const std::string& id) { delegate().channelDidChangeConnection(true, id); }
    void disconnectPhone(const std::string& id) {
        delegate().channelDidChangeConnection(false, id);
    }
    void completeHandshake() { delegate().channelHandshakesComplete(true); }
    void receive(uint32_t type, std::span<const uint8_t> data, const std::string& id) {
        receive(type, FramePayload(data), id);
    }
    // The buffer itself, as the link hands over the one a message was read into.
    void receive(uint32_t type, FramePayload&& body, const std::string& id) {
        delegate().channelDidReceiveData(std::move(body), type, id);
    }
    void receive(uint32_t type, const std::string& text, const std::string& id) {
        receive(type, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), id);
    }
    bool acceptsData(uint32_t type) { return delegate().channelShouldAcceptData(type); }

    [[nodiscard]] const std::shared_ptr<EventLog>& log() const { return log_; }
    [[nodiscard]] bool hasDelegate() const { return delegate_ != nullptr; }

    // Every payload sent, in order, as sent.
    std::vector<std::string> payloads;

  private:
    PeerChannelDelegate& delegate() {
        if (delegate_ == nullptr) {
            throw std::logic_error("FakePeerChannel: no delegate");
        }
        return *delegate_;
    }

    std::shared_ptr<EventLog> log_;
    PeerChannelDelegate* delegate_ = nullptr;
    std::deque<std::function<void()>> posted_;
    std::thread::id thread_ = std::this_thread::get_id();
};

// A listener that writes each call into the same log:
//   "settingsDidChange(A, Name, changed=false)", "onBufferReceive(A)",
//   "connectionDidChange(true, A)", "activeAppsDidChange(A, [x, y])" (names sorted).
class RecordingListener : public DeviceProtocol {
  public:
    explicit RecordingListener(std::shared_ptr<EventLog> log, std::string prefix = {})
        : log_(std::move(log)), prefix_(std::move(prefix)) {}

    void settingsDidChange(std::shared_ptr<Settings> settings, const std::string& deviceId,
                           bool changed) override {
        lastSettings = settings;
        log_->push_back(prefix_ + "settingsDidChange(" + deviceId + ", " +
                        (settings ? settings->name : "null") +
                        ", changed=" + (changed ? "true" : "false") + ")");
    }
    void onBufferReceive(CMSampleBufferRef sampleBuffer, const std::string& deviceId) override {
        if (sampleBuffer) {
            samples.push_back(CFRef<CMSampleBufferRef>::retain(sampleBuffer));
        }
        log_->push_back(prefix_ + "onBufferReceive(" + deviceId + ")");
    }
    void connectionDidChange(bool connected, const std::string& deviceId) override {
        log_->push_back(prefix_ + "connectionDidChange(" + (connected ? "true" : "false") + ", " +
                        deviceId + ")");
    }
    void activeAppsDidChange(const std::unordered_set<ActiveApp>& activeApps,
                             const std::string& deviceId) override {
        std::vector<std::string> names;
        for (const auto& app : activeApps) {
            names.push_back(app.name);
        }
        std::sort(names.begin(), names.end());
        std::string list;
        for (const auto& name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        log_->push_back(prefix_ + "activeAppsDidChange(" + deviceId + ", [" + list + "])");
    }

    std::shared_ptr<Settings> lastSettings;
    std::vector<CFRef<CMSampleBufferRef>> samples;

  private:
    std::shared_ptr<EventLog> log_;
    std::string prefix_;
};

}  // namespace lumivar::testing
