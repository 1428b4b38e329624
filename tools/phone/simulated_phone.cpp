/*
 * Plays the phone's end of the link for a set of connections that share one settings object.
 * Incoming messages reach receive, which updates the sender's state or app, or the shared
 * settings, and then calls the refresh methods. Those work out what should now hold, compare it
 * with what was last sent or subscribed, and act only on a difference. Frames come back from the
 * hub through deliverVideo. A connection's id is also its key in the hub, so an entry leaving
 * _connections must be unsubscribed as well.
 */
#include "tools/phone/simulated_phone.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "shared/records/message_type.h"
#include "shared/records/record_json.h"
#include "tools/phone/phone_settings.h"

namespace lumivar::phone {

namespace {

const char* transportName(Transport transport) {
    return transport == Transport::usb ? "usb" : "tcp";
}

int64_t evenAtLeast16(double value) {
    const auto rounded = static_cast<int64_t>(std::floor(value / 2.0)) * 2;
    return std::max<int64_t>(16, rounded);
}

}  // namespace

// The id counter is shared, so phones given the same counter never use the same id in the hub.
SimulatedPhone::SimulatedPhone(PhoneOptions options, VideoHub& hub, MessageLog* log,
                               std::shared_ptr<uint64_t> nextConnectionId)
    : _options(std::move(options)),
      _hub(hub),
      _log(log),
      _nextConnectionId(std::move(nextConnectionId)),
      _settings(makeSimulatedSettings(_options.name)) {}

SimulatedPhone::~SimulatedPhone() {
    // Does not go through remove(), which would erase from the map during this loop and send the
    // app list to peers that are about to close.
    for (auto& [id, peer] : _connections) {
        _hub.unsubscribe(id);
        peer.connection->close();
    }
}

std::optional<StreamKey> SimulatedPhone::streamFor(const Settings& settings,
                                                   const PhoneOptions& options) {
    if (!settings.isCameraEnabled || !settings.isCameraAvailable) {
        return std::nullopt;
    }
    StreamKey key;
    // NaN, infinity and rates below 1 fall back to 30; higher rates are capped, so 1000 becomes
    // 240.
    key.fps = std::isfinite(settings.activeFPS) && settings.activeFPS >= 1.0
                  ? std::min(settings.activeFPS, 240.0)
                  : 30.0;
    // A replayed file has its own picture size, so width and height stay at their defaults. A
    // change of resolution in the settings therefore leaves the key equal and the replay running.
    if (options.replay) {
        return key;
    }
    const auto [width, height] = settings.activeResolution();
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // The tighter side decides and the 1.0 prevents enlarging. For 640x480 with a limit of 320x180
    // the ratios are 0.5 and 0.375, so the stream is 240x180.
    const double scale = std::min({1.0, double(options.maxResolution.width) / double(width),
                                   double(options.maxResolution.height) / double(height)});
    key.width = evenAtLeast16(double(width) * scale);
    key.height = evenAtLeast16(double(height) * scale);
    return key;
}

void SimulatedPhone::addConnection(PhoneConnection::Socket socket, Transport transport) {
    const uint64_t id = ++*_nextConnectionId;
    auto connection = std::make_shared<PhoneConnection>(id, std::move(socket), _options.limits);
    // Stored before start(), so that the handlers find the entry when they look up the id.
    _connections[id] = Peer{connection, transport, {}, std::nullopt, std::nullopt, true};
    std::cout << "connected " << id << " " << transportName(transport) << " " << _options.id
              << std::endl;
    // The close handler may run after this phone is gone (it is posted), hence the token.
    std::weak_ptr<int> alive = _lifetime;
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
    // A newcomer is told both at once: later broadcasts come only with a change and would leave it
    // without the current values until then.
    connection->sendJSON(rawValue(MessageType::settings), encodeJSON(*_settings));
    connection->sendJSON(rawValue(MessageType::activeApps), encodeJSON(_activeApps));
}

void SimulatedPhone::closeConnections(Transport transport) {
    // The ids are collected first because remove() erases from _connections, which would
    // invalidate the iterator of a loop over it.
    std::vector<uint64_t> ending;
    for (const auto& [id, peer] : _connections) {
        if (peer.transport == transport) {
            ending.push_back(id);
        }
    }
    for (const uint64_t id : ending) {
        _connections.at(id).connection->close();
        remove(id, "detached");
    }
}

void SimulatedPhone::remove(uint64_t id, const std::string& reason) {
    // Closing and detaching can both report the same connection. The first call does the work and
    // prints its reason; a later one finds no entry and ends here.
    if (_connections.erase(id) == 0) {
        return;
    }
    _hub.unsubscribe(id);
    std::cout << "disconnected " << id << ": " << reason << std::endl;
    // The connection that left may have been the last one transmitting for its app.
    refreshActiveApps();
}

void SimulatedPhone::receive(uint64_t id, const Frame& message) {
    // Logged before the lookup and the decoding, so the log also holds messages of unknown type
    // and payloads that do not decode.
    if (_log) {
        _log->record(_options.id, id, message.type, message.payload);
    }
    const auto found = _connections.find(id);
    if (found == _connections.end()) {
        return;
    }
    Peer& peer = found->second;
    switch (message.type) {
        case rawValue(MessageType::settings):
            receiveSettings(message);
            return;
        case rawValue(MessageType::state):
            // A payload that does not decode leaves the peer's previous state in force.
            if (const auto state = decodeState(message.payload)) {
                peer.state = *state;
                refreshActiveApps();
                refreshVideo(id);
            }
            return;
        case rawValue(MessageType::clientApp):
            if (const auto app = decodeActiveApp(message.payload)) {
                peer.app = *app;
                refreshActiveApps();
            }
            return;
        default:
            return;  // video and unknown types mean nothing to a phone
    }
}

void SimulatedPhone::receiveSettings(const Frame& message) {
    const auto requested = decodeSettings(message.payload);
    if (!requested) {
        return;
    }
    _settings = applyRequestedSettings(*_settings, *requested);
    broadcastSettings();
    // The settings belong to the phone, so one client's request can change the stream of every
    // connection.
    refreshAllVideo();
}

void SimulatedPhone::setCameraEnabled(bool enabled) {
    // Changes a copy and then swaps the pointer, so a holder of the old settings does not see them
    // change.
    auto changed = std::make_shared<Settings>(*_settings);
    changed->isCameraEnabled = enabled && changed->isCameraAvailable;
    _settings = std::move(changed);
    broadcastSettings();
    refreshAllVideo();
}

void SimulatedPhone::broadcastSettings() {
    const std::string text = encodeJSON(*_settings);
    for (auto& [id, peer] : _connections) {
        peer.connection->sendJSON(rawValue(MessageType::settings), text);
    }
}

void SimulatedPhone::refreshActiveApps() {
    // A set, so two connections of one app count once. A peer that transmits but has not yet named
    // its app is left out.
    std::unordered_set<ActiveApp> apps;
    for (const auto& [id, peer] : _connections) {
        if (peer.state.isTransmittingVideo && peer.app) {
            apps.insert(*peer.app);
        }
    }
    if (apps == _activeApps) {
        return;
    }
    _activeApps = std::move(apps);
    const std::string text = encodeJSON(_activeApps);
    for (auto& [id, peer] : _connections) {
        peer.connection->sendJSON(rawValue(MessageType::activeApps), text);
    }
}

void SimulatedPhone::refreshAllVideo() {
    for (auto& [id, peer] : _connections) {
        refreshVideo(id);
    }
}

// The id must be in _connections, as at() throws otherwise. Repeated state or settings messages
// that give an equal key return early and do not disturb the running stream.
void SimulatedPhone::refreshVideo(uint64_t id) {
    Peer& peer = _connections.at(id);
    const std::optional<StreamKey> wanted =
        peer.state.isTransmittingVideo ? streamFor(*_settings, _options) : std::nullopt;
    if (wanted == peer.stream) {
        return;
    }
    peer.stream = wanted;
    if (!wanted) {
        _hub.unsubscribe(id);
        std::cout << "video off " << id << std::endl;
        return;
    }
    // Set before subscribing, so that the first frame passed on from the new stream is a keyframe.
    // The callback holds a bare this, which is why both remove() and the destructor unsubscribe.
    peer.awaitingKeyframe = true;
    _hub.subscribe(id, *wanted, [this, id](const VideoFrame& frame) { deliverVideo(id, frame); });
    std::cout << "video on " << id << " " << wanted->width << "x" << wanted->height << " "
              << wanted->fps << std::endl;
}

void SimulatedPhone::deliverVideo(uint64_t id, const VideoFrame& frame) {
    const auto found = _connections.find(id);
    if (found == _connections.end()) {
        return;
    }
    Peer& peer = found->second;
    // After a gap the Mac could not decode the pictures that refer to what it missed.
    if (peer.awaitingKeyframe && !frame.isKeyframe) {
        return;
    }
    // A refused frame leaves a gap. If frame 10 is refused, frames 11 and 12 are dropped by the
    // check above unless they are keyframes, and sending resumes with the first keyframe that is
    // accepted.
    if (peer.connection->sendVideo(rawValue(MessageType::video), frame.accessUnit)) {
        peer.awaitingKeyframe = false;
        return;
    }
    peer.awaitingKeyframe = true;
    _hub.requestKeyframe(id);
}

}  // namespace lumivar::phone
