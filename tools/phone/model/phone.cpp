#include "tools/phone/model/phone.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/model/phone_settings.h"

namespace lumivar::phone {

namespace {

const char* transportName(Transport transport) {
    return transport == Transport::usb ? "usb" : "tcp";
}

int64_t evenAtLeast16(double value) {
    const auto rounded = static_cast<int64_t>(std::floor(value / 2.0)) * 2;
    return std::max<int64_t>(16, rounded);
}

// "apps Name, Other" in name order, or "apps none".
std::string appsLine(const std::unordered_set<ActiveApp>& apps) {
    std::vector<std::string> names;
    for (const auto& app : apps) {
        names.push_back(app.name);
    }
    std::sort(names.begin(), names.end());
    std::string line = "apps";
    for (size_t index = 0; index < names.size(); ++index) {
        line += (index == 0 ? " " : ", ") + names[index];
    }
    return names.empty() ? line + " none" : line;
}

}  // namespace

Phone::Phone(PhoneOptions options, PhoneCamera& camera, MessageLog* log,
             std::shared_ptr<uint64_t> nextConnectionId, std::shared_ptr<Settings> settings)
    : options_(std::move(options)),
      hub_(camera),
      log_(log),
      nextConnectionId_(std::move(nextConnectionId)),
      settings_(settings ? std::move(settings)
                         : makeSimulatedSettings(options_.name, options_.replaySize)) {}

Phone::~Phone() {
    for (auto& [id, peer] : connections_) {
        hub_.unsubscribe(id);
        peer.connection->close();
    }
}

bool Phone::receivesVideo(const Device::State& state, const PhoneOptions& options) {
    return state.isTransmittingVideo && (state.isActive || options.alwaysSendVideo);
}

std::optional<StreamKey> Phone::streamFor(const Settings& settings, const PhoneOptions& options) {
    if (!settings.isCameraEnabled || !settings.isCameraAvailable) {
        return std::nullopt;
    }
    StreamKey key;
    key.fps = std::isfinite(settings.activeFPS) && settings.activeFPS >= 1.0
                  ? std::min(settings.activeFPS, 240.0)
                  : 30.0;
    if (options.replay) {
        return key;
    }
    const auto [width, height] = settings.activeResolution();
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const double scale = std::min({1.0, double(options.maxResolution.width) / double(width),
                                   double(options.maxResolution.height) / double(height)});
    key.width = evenAtLeast16(double(width) * scale);
    key.height = evenAtLeast16(double(height) * scale);
    return key;
}

void Phone::addConnection(PhoneConnection::Socket socket, Transport transport) {
    const uint64_t id = ++*nextConnectionId_;
    auto connection = std::make_shared<PhoneConnection>(id, std::move(socket), options_.limits);
    connections_[id] = Peer{connection, transport, {}, {}, std::nullopt, true};
    std::cout << "connected " << id << " " << transportName(transport) << " " << options_.id
              << std::endl;
    // The close handler may run after this phone is gone (it is posted), hence the token.
    std::weak_ptr<int> alive = lifetime_;
    connection->start(
        [this, id, alive](Frame message) {
            if (alive.lock()) {
                receive(id, message);
            }
        },
        [this, id, alive](const std::string& reason) {
            if (alive.lock()) {
                remove(id, reason);
            }
        });
    connection->sendJSON(rawValue(MessageType::settings), encodeJSON(*settings_));
    connection->sendJSON(rawValue(MessageType::activeApps), encodeJSON(activeApps_));
}

void Phone::closeConnections(Transport transport) {
    std::vector<uint64_t> ending;
    for (const auto& [id, peer] : connections_) {
        if (peer.transport == transport) {
            ending.push_back(id);
        }
    }
    for (const uint64_t id : ending) {
        connections_.at(id).connection->close();
        remove(id, "detached");
    }
}

void Phone::remove(uint64_t id, const std::string& reason) {
    if (connections_.erase(id) == 0) {
        return;
    }
    hub_.unsubscribe(id);
    std::cout << "disconnected " << id << ": " << reason << std::endl;
    refreshActiveApps();
}

void Phone::receive(uint64_t id, const Frame& message) {
    if (log_) {
        log_->record(options_.id, id, message.type, message.payload);
    }
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    Peer& peer = found->second;
    switch (message.type) {
        case rawValue(MessageType::settings):
            receiveSettings(message);
            return;
        case rawValue(MessageType::state):
            if (const auto state = decodeState(message.payload)) {
                peer.state = *state;
                refreshActiveApps();
                refreshVideo(id);
            }
            return;
        case rawValue(MessageType::clientApp):
            if (auto apps = decodeClientApps(message.payload)) {
                peer.apps = std::move(*apps);
                refreshActiveApps();
            }
            return;
        default:
            return;  // video and unknown types mean nothing to a phone
    }
}

void Phone::receiveSettings(const Frame& message) {
    const auto requested = decodeSettings(message.payload);
    if (!requested) {
        return;
    }
    settings_ = applyRequestedSettings(*settings_, *requested);
    broadcastSettings();
    refreshAllVideo();
    if (settingsListener_) {
        settingsListener_(*settings_);
    }
}

void Phone::replaceSettings(std::shared_ptr<Settings> settings) {
    if (!settings) {
        return;
    }
    settings_ = std::move(settings);
    broadcastSettings();
    refreshAllVideo();
}

void Phone::setCameraEnabled(bool enabled) {
    auto changed = std::make_shared<Settings>(*settings_);
    changed->isCameraEnabled = enabled && changed->isCameraAvailable;
    settings_ = std::move(changed);
    broadcastSettings();
    refreshAllVideo();
}

void Phone::broadcastSettings() {
    const std::string text = encodeJSON(*settings_);
    for (auto& [id, peer] : connections_) {
        peer.connection->sendJSON(rawValue(MessageType::settings), text);
    }
}

void Phone::refreshActiveApps() {
    std::unordered_set<ActiveApp> apps;
    for (const auto& [id, peer] : connections_) {
        if (receivesVideo(peer.state, options_)) {
            apps.insert(peer.apps.begin(), peer.apps.end());
        }
    }
    if (apps == activeApps_) {
        return;
    }
    activeApps_ = std::move(apps);
    std::cout << appsLine(activeApps_) << std::endl;
    const std::string text = encodeJSON(activeApps_);
    for (auto& [id, peer] : connections_) {
        peer.connection->sendJSON(rawValue(MessageType::activeApps), text);
    }
    if (activeAppsListener_) {
        activeAppsListener_(text);
    }
}

void Phone::refreshAllVideo() {
    for (auto& [id, peer] : connections_) {
        refreshVideo(id);
    }
}

void Phone::refreshVideo(uint64_t id) {
    Peer& peer = connections_.at(id);
    const std::optional<StreamKey> wanted =
        receivesVideo(peer.state, options_) ? streamFor(*settings_, options_) : std::nullopt;
    if (wanted == peer.stream) {
        return;
    }
    peer.stream = wanted;
    if (!wanted) {
        hub_.unsubscribe(id);
        std::cout << "video off " << id << std::endl;
        return;
    }
    peer.awaitingKeyframe = true;
    hub_.subscribe(id, *wanted, [this, id](const VideoFrame& frame) { deliverVideo(id, frame); });
    std::cout << "video on " << id << " " << wanted->width << "x" << wanted->height << " "
              << wanted->fps << std::endl;
}

void Phone::deliverVideo(uint64_t id, const VideoFrame& frame) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) {
        return;
    }
    Peer& peer = found->second;
    // After a gap the computer could not decode the pictures that refer to what it missed.
    if (peer.awaitingKeyframe && !frame.isKeyframe) {
        return;
    }
    if (peer.connection->sendVideo(rawValue(MessageType::video), frame.accessUnit)) {
        peer.awaitingKeyframe = false;
        return;
    }
    peer.awaitingKeyframe = true;
    hub_.requestKeyframe(id);
}

}  // namespace lumivar::phone
