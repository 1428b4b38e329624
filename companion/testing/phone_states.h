// Phone states for the menu's tests, built as a phone would: a controller on a FakePeerChannel,
// phones that connect after the handshake and send their settings and the applications using
// their camera as JSON. The test's thread is the delivery thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/link/devices/phone_link.h"
#include "shared/link/devices/testing/fake_peer_channel.h"
#include "shared/records/camera.h"
#include "shared/records/record_json.h"
#include "shared/records/settings.h"

namespace lumivar::testing {

inline Camera::Format format(int64_t width, int64_t height, double minFPS, double maxFPS) {
    Camera::Format result;
    result.resolution = {width, height};
    result.frameRateRange = {minFPS, maxFPS};
    return result;
}

inline Camera lens(const std::string& name, std::vector<Camera::Format> formats, bool flash = false,
                   int64_t position = Camera::positionBack) {
    Camera camera;
    camera.name = name;
    camera.availableFormats = std::move(formats);
    camera.isFlashAvailable = flash;
    camera.position = position;
    return camera;
}

// A phone's settings: its lenses, the first one active, at 1920 x 1080 and 30 frames/s.
inline Settings phoneSettings(const std::string& name, std::vector<Camera> cameras = {}) {
    Settings settings;
    settings.name = name;
    settings.availableCameras = std::move(cameras);
    if (!settings.availableCameras.empty()) {
        settings.setActiveLens(settings.availableCameras.front());
    }
    return settings;
}

class PhoneStates {
  public:
    PhoneStates() {
        auto fake = std::make_unique<FakePeerChannel>(log);
        channel = fake.get();
        link = PhoneLink::create(std::move(fake), [] { return ActiveApp{"Menu Test", ""}; });
        channel->completeHandshake();
    }

    MacDeviceController& controller() const { return link->controller(); }
    // Connects the phone with these settings; the first phone connected becomes active.
    void connect(const std::string& id, const Settings& settings) {
        channel->connectPhone(id);
        send(id, settings);
    }
    void send(const std::string& id, const Settings& settings) {
        channel->receive(101, encodeJSON(settings), id);
    }
    void sendApps(const std::string& id, const std::vector<std::string>& names) {
        std::vector<ActiveApp> apps;
        for (const auto& name : names) {
            apps.push_back(ActiveApp{name, ""});
        }
        sendActiveApps(id, apps);
    }
    void sendActiveApps(const std::string& id, const std::vector<ActiveApp>& apps) {
        channel->receive(104, encodeJSON(std::unordered_set<ActiveApp>(apps.begin(), apps.end())),
                         id);
    }
    // The settings last sent to a phone (101), or null.
    [[nodiscard]] std::shared_ptr<Settings> lastSentSettings() const {
        const auto& sent = channel->payloads;
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if (auto settings = decodeSettings(*it)) {
                return settings;
            }
        }
        return nullptr;
    }
    // The phone-bound lines of the log ("A <- ..."), without listener lines.
    [[nodiscard]] std::vector<std::string> sends() const {
        std::vector<std::string> lines;
        for (const auto& line : *log) {
            if (line.find(" <- ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    FakePeerChannel* channel = nullptr;  // owned by link
    std::shared_ptr<PhoneLink> link;
};

}  // namespace lumivar::testing
