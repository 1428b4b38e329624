// One phone as the computer sees it: its settings, the computer's connections it has (each
// process there makes its own), what each of them last said about its state and its
// application, and the video each of them gets from the phone's camera. The simulator's phones
// and the browser phone are both this model; only their cameras differ. Runs on the network
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/records/active_app.h"
#include "shared/records/device.h"
#include "shared/records/settings.h"
#include "tools/phone/model/message_log.h"
#include "tools/phone/model/phone_camera.h"
#include "tools/phone/model/phone_connection.h"

namespace lumivar::phone {

enum class Transport { tcp, usb };

struct PhoneOptions {
    std::string id;  // the UDID on USB; shown in the log
    std::string name = "Lumivar Test Phone";
    // Pictures larger than this are streamed scaled down to fit, keeping their shape.
    Camera::Format::Resolution maxResolution{3840, 2160};
    bool replay = false;  // a recorded clip: one stream per rate, whatever the resolution
    // The clip's picture size, which the phone's settings then tell as the chosen resolution.
    std::optional<Camera::Format::Resolution> replaySize;
    // A misbehaving phone: video on every connection that wants it, whether or not it is the
    // active one (see receivesVideo).
    bool alwaysSendVideo = false;
    ConnectionLimits limits;
};

class Phone {
  public:
    // Told the phone's settings whenever the computer changed them (after they were applied and
    // echoed to every connection).
    using SettingsListener = std::function<void(const Settings&)>;
    // Told the applications using the camera, as the link's JSON text of them, whenever they
    // change.
    using ActiveAppsListener = std::function<void(const std::string& appsJSON)>;

    // log may be null. nextConnectionId numbers connections across all phones. settings: the
    // phone's own at start; none gives the simulated phone's (phone_settings.h).
    Phone(PhoneOptions options, PhoneCamera& camera, MessageLog* log,
          std::shared_ptr<uint64_t> nextConnectionId, std::shared_ptr<Settings> settings = nullptr);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    void setSettingsListener(SettingsListener listener) { settingsListener_ = std::move(listener); }
    void setActiveAppsListener(ActiveAppsListener listener) {
        activeAppsListener_ = std::move(listener);
    }
    // The phone's own settings changed (its lenses, formats, the chosen one): every connection
    // is told and the video follows.
    void replaceSettings(std::shared_ptr<Settings> settings);

    // Sends the new connection the phone's settings and the applications using the camera.
    // Whenever those applications change, prints "apps " and their names (or "apps none").
    void addConnection(PhoneConnection::Socket socket, Transport transport);
    // The user turns the camera on or off on the phone: every connection is told.
    void setCameraEnabled(bool enabled);
    // As when the cable is pulled: every connection over that transport ends.
    void closeConnections(Transport transport);

    [[nodiscard]] const std::string& id() const { return options_.id; }
    [[nodiscard]] const Settings& settings() const { return *settings_; }
    [[nodiscard]] size_t connectionCount() const { return connections_.size(); }
    [[nodiscard]] const std::unordered_set<ActiveApp>& activeApps() const { return activeApps_; }

    // Whether a connection whose last state message said state gets video: only while it is
    // the active one and asks for video, or, with alwaysSendVideo, whenever it asks for video.
    [[nodiscard]] static bool receivesVideo(const Device::State& state,
                                            const PhoneOptions& options);
    // The stream a connection receiving video gets with these settings; none while the camera
    // is off or unavailable.
    [[nodiscard]] static std::optional<StreamKey> streamFor(const Settings& settings,
                                                            const PhoneOptions& options);

  private:
    struct Peer {
        std::shared_ptr<PhoneConnection> connection;
        Transport transport = Transport::tcp;
        Device::State state;
        // Whom the process on this connection serves: one application, or several at once (a
        // camera service with more than one consumer).
        std::vector<ActiveApp> apps;
        std::optional<StreamKey> stream;
        bool awaitingKeyframe = true;
    };

    void receive(uint64_t id, const Frame& message);
    void receiveSettings(const Frame& message);
    void remove(uint64_t id, const std::string& reason);
    void broadcastSettings();
    void refreshActiveApps();
    void refreshVideo(uint64_t id);
    void refreshAllVideo();
    void deliverVideo(uint64_t id, const VideoFrame& frame);

    const PhoneOptions options_;
    PhoneCamera& hub_;
    SettingsListener settingsListener_;
    ActiveAppsListener activeAppsListener_;
    MessageLog* log_;
    std::shared_ptr<uint64_t> nextConnectionId_;
    std::shared_ptr<Settings> settings_;
    std::map<uint64_t, Peer> connections_;
    std::unordered_set<ActiveApp> activeApps_;
    // Handlers hold it weakly to learn whether the phone still exists.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace lumivar::phone
