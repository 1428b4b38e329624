// The status menu's "Apps using Lumivar" with the camera service of this desktop: the phone
// simulator on loopback, lumivar-camera --serve loading the built plug-in on a PipeWire session
// of the test's own, and the app's link and menu in this process. The menu shows the union of
// what the phones report, and the phone reports whom the service's plug-in serves: a GStreamer
// consumer is named while it streams (the tray icon lit), and nobody once it has gone.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "companion/main_thread_dispatcher.h"
#include "companion/menu_bar.h"
#include "companion/testing/fake_menu_bar_host.h"
#include "companion/testing/run_events_until.h"
#include "companion/testing/simulated_phone.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/devices/phone_link.h"
#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"
#include "tools/camera/testing/required_programs.h"
#include "tools/camera/testing/served_camera_rig.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

// Generous: a 2-core machine under sanitizers is slow.
constexpr auto kPatience = 60s;

// The entries below "Apps using Lumivar", down to the separator above "Quit Lumivar".
std::vector<std::string> appsShown(const MenuBar& menu) {
    std::vector<std::string> shown;
    bool inSection = false;
    for (const QAction* item : menu.actions()) {
        if (item->text() == QStringLiteral("Apps using Lumivar")) {
            inSection = true;
            continue;
        }
        if (inSection && item->isSeparator()) {
            break;
        }
        if (inSection) {
            shown.push_back(item->text().toStdString());
        }
    }
    return shown;
}

TEST(AppsMenuWithTheCameraService, NamesTheConsumerWhileItStreamsAndNoneAfter) {
    ASSERT_NO_FATAL_FAILURE(testing::requireCameraPrograms());
    if (IsSkipped()) {
        return;
    }
    const testing::TemporaryFolder temporary{"lumivar-apps-menu"};
    testing::SimulatedPhone phone(temporary.path(), "Apps Phone");
    testing::PipeWireSession session;
    ASSERT_TRUE(session.start()) << "the test's PipeWire session did not start";
    testing::ChildProcess service =
        testing::startCameraService(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR,
                                    temporary.path(), session.environment(), phone.endpoint());
    ASSERT_TRUE(service.started());
    // What the service said, when the test failed.
    struct SaysOnFailure {
        ~SaysOnFailure() {
            if (::testing::Test::HasFailure()) {
                process.terminate();
                std::cerr << "lumivar-camera --serve said:\n" << process.readAll(5s);
            }
        }
        testing::ChildProcess& process;
    } saysOnFailure{service};
    ASSERT_TRUE(testing::runEventsUntil(
        [&] {
            return testing::findVideoSource(testing::dumpPipeWire(session.environment()), "Lumivar")
                .has_value();
        },
        kPatience))
        << "no Lumivar camera on PipeWire";

    LinkChannelConfig config;
    config.useUsbmuxd = false;
    config.endpoints.push_back(*parsePeerEndpoint(phone.endpoint()));
    const auto link = PhoneLink::open(config, std::make_shared<MainThreadDispatcher>(), [] {
        return ActiveApp{"Lumivar", ""};
    });
    testing::FakeMenuBarHost host;
    MenuBar menu(QString(), link, host);
    const auto shows = [&](const std::vector<std::string>& wanted, bool lit) {
        return testing::runEventsUntil(
            [&] { return appsShown(menu) == wanted && host.item->appearsDisabled() != lit; },
            kPatience);
    };

    ASSERT_TRUE(shows({"None"}, false)) << ::testing::PrintToString(appsShown(menu));
    {
        testing::PipeWireConsumer gstreamer(session.environment(), "lumivar.Lumivar",
                                            "video/x-raw,format=I420,width=640,height=360", 0, 60);
        ASSERT_TRUE(gstreamer.nextFrame(1, kPatience)) << "the consumer got no picture";
        EXPECT_TRUE(shows({"gst-launch-1.0"}, true)) << ::testing::PrintToString(appsShown(menu));
    }
    EXPECT_TRUE(shows({"None"}, false)) << ::testing::PrintToString(appsShown(menu));
}

}  // namespace
}  // namespace lumivar
