// SettingRequestTracker: a change of the phone's settings the user asked for, followed until the
// phone answers. The phone's next settings say whether it took the change; a phone that keeps the
// old value (a microphone it does not have) or takes long to answer is reported in a sentence the
// window shows. One change at a time: a new one replaces the one followed.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shared/records/device.h"
#include "shared/records/settings.h"

namespace lumivar {

enum class SettingField {
    camera,
    microphone,
    flashlight,
    mirror,
    frameRate,
    zoom,
    lens,
    resolution
};

// The field's value as it is compared and told ("on", "30", "2.5×", a lens's name, "720p 16:9").
[[nodiscard]] QString settingValue(const Settings& settings, SettingField field);
// What a phone named name that answered settings, keeping field other than asked, did.
[[nodiscard]] QString refusalText(const QString& name, const Settings& settings,
                                  SettingField field);

class SettingRequestTracker {
  public:
    // An empty message clears what was shown.
    using Report = std::function<void(const QString& message)>;
    static constexpr std::chrono::milliseconds slowAfter{1500};
    static constexpr std::chrono::milliseconds giveUpAfter{10000};

    explicit SettingRequestTracker(Report report);
    SettingRequestTracker(const SettingRequestTracker&) = delete;
    SettingRequestTracker& operator=(const SettingRequestTracker&) = delete;

    // After the change was sent and applied here: device's settings hold what was asked.
    void requested(const Device& device, SettingField field);
    // Settings from a phone; for the followed one they settle the request.
    void answered(const Settings& settings, const std::string& deviceId);
    // A phone went: its request is no longer followed.
    void disconnected(const std::string& deviceId);

    // What the timers run: still no answer after slowAfter, and after giveUpAfter.
    void stillWaiting();
    void giveUp();

  private:
    struct Request {
        std::string deviceId;
        QString name;
        SettingField field;
        QString asked;
    };

    void say(const QString& message);

    Report report_;
    std::optional<Request> request_;
    bool said_ = false;
    QTimer slow_;
    QTimer giveUp_;
};

}  // namespace lumivar
