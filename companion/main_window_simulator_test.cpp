// The main window on the real link, its callbacks on the Qt main thread as in the app, against a
// simulated phone on loopback TCP: opening the window asks the phone for video and closing it
// stops it, and the toolbar's camera and microphone items reach the phone, whose answer sets the
// items' images.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/main_thread_dispatcher.h"
#include "companion/main_window_controller.h"
#include "companion/testing/main_window_test_api.h"
#include "companion/testing/run_events_until.h"
#include "companion/testing/simulated_phone.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous: a 2-core machine under the sanitizers is slow.
constexpr auto timeout = 60s;

// Whether the last state (103) the phone received asked for video; false before any.
bool isAskedForVideo(const testing::SimulatedPhone& phone) {
    const auto states = phone.received(103);
    return !states.empty() && states.back().value("isTransmittingVideo", false);
}

TEST(MainWindowWithPhone, TheWindowAsksForVideoAndItsToolbarReachesThePhone) {
    const testing::TemporaryFolder temporary{"lumivar-window"};
    testing::SimulatedPhone phone(temporary.path(), "Window Phone");
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    config.endpoints.push_back(*parsePeerEndpoint(phone.endpoint()));
    const auto link = PhoneLink::open(config, std::make_shared<MainThreadDispatcher>(), [] {
        return ActiveApp{"Window Test", ""};
    });
    QTemporaryDir folder;
    const auto defaults =
        std::make_shared<UserDefaults>(folder.filePath(QStringLiteral("defaults.json")));
    ASSERT_TRUE(
        testing::runEventsUntil([&] { return link->controller().active() != nullptr; }, timeout));

    const auto main = MainWindowController::create({link, defaults, {}, {}});
    main->showWindow();
    const auto image = [](const QAction* item) { return item->property("imageName").toString(); };
    QAction* camera = testing::toolbarItem(*main, QStringLiteral("Camera"));
    QAction* microphone = testing::toolbarItem(*main, QStringLiteral("Microphone"));
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(microphone, nullptr);
    ASSERT_TRUE(testing::runEventsUntil(
        [&] {
            return isAskedForVideo(phone) && image(camera) == QStringLiteral("SF_camera_filled");
        },
        timeout));

    const struct {
        const char* name;
        // What the last settings the phone received must hold.
        std::function<bool(const Json&)> sent;
        // The toolbar item clicked, and what it shows once the phone's own settings came back.
        QAction* item;
        QString shown;
    } steps[] = {
        {"camera off", [](const Json& s) { return s["isCameraEnabled"] == false; }, camera,
         QStringLiteral("SF_camera_filled_slash")},
        {"camera on again", [](const Json& s) { return s["isCameraEnabled"] == true; }, camera,
         QStringLiteral("SF_camera_filled")},
        // The phone has no microphone: it is asked, and its answer keeps the microphone off.
        {"microphone asked for", [](const Json& s) { return s["isMicrophoneEnabled"] == true; },
         microphone, QStringLiteral("SF_mic_filled_slash")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t before = phone.received(101).size();
        step.item->trigger();
        EXPECT_TRUE(testing::runEventsUntil(
            [&] {
                const auto sent = phone.received(101);
                const auto& settings = link->controller().active()->settings;
                return sent.size() > before && step.sent(sent.back()) &&
                       !settings->isMicrophoneEnabled && image(step.item) == step.shown;
            },
            timeout));
    }

    main->window()->close();
    EXPECT_TRUE(testing::runEventsUntil([&] { return !isAskedForVideo(phone); }, timeout));
}

}  // namespace
}  // namespace lumivar
