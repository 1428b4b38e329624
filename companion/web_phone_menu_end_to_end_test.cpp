// The status menu with the browser phone: lumivar-web-phone and headless Chromium's page as the
// phone (its fake camera with two cameras standing in for the phone's), and the app's link and
// menu in this process on the endpoint the service published. The menu lists the browser phone
// with its lenses and the formats its page offers; a resolution chosen in the menu is what the
// page sends from then on, as a recording by the camera host and the built plug-in shows
// (ffprobe has the last word).
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "companion/main_thread_dispatcher.h"
#include "companion/menu_bar.h"
#include "companion/testing/fake_menu_bar_host.h"
#include "companion/testing/run_events_until.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/channel/peer_endpoints.h"
#include "shared/link/devices/phone_link.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/web_phone/testing/browser_phone_rig.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;

// A submenu's entries as shown, the checked one marked with '*'.
std::vector<std::string> titles(const QAction* item) {
    std::vector<std::string> result;
    for (const QAction* entry : item->menu()->actions()) {
        result.push_back(entry->text().toStdString() + (entry->isChecked() ? "*" : ""));
    }
    return result;
}

QAction* findItem(const QAction* parent, const std::string& value) {
    for (QAction* entry : parent->menu()->actions()) {
        if (MenuBar::itemValue(*entry) == value) {
            return entry;
        }
    }
    return nullptr;
}

bool holds(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// The codec and size of the file's video stream as ffprobe reads them: "h264,640,480".
std::string probedStream(const fs::path& file) {
    ChildProcess probe("ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
    std::string streams = probe.readAll(kPatience);
    if (probe.wait(kPatience) != std::optional<int>(0)) {
        return "ffprobe failed: " + streams;
    }
    while (!streams.empty() && streams.back() == '\n') {
        streams.pop_back();
    }
    return streams;
}

TEST(MenuWithTheBrowserPhone, ListsItsLensesAndFormatsAndWhatIsChosenIsWhatThePageSends) {
    const testing::TemporaryFolder temporary{"lumivar-web-menu"};
    webphone::testing::BrowserPhoneRig phone(temporary.path());
    const auto started =
        phone.start(LUMIVAR_WEB_PHONE_BINARY, LUMIVAR_WEB_PAGE_SOURCE_DIR, kPatience);
    ASSERT_TRUE(started) << started.error();
    ChildProcess page = phone.openPage(nullptr, "fps=30,device-count=2");
    ASSERT_TRUE(page.started());
    ASSERT_TRUE(phone.waitForServiceLine("page connected: phone-1", kPatience)) << phone.said();

    // The app finds the browser phone by the file the service wrote to the runtime folder.
    std::ifstream endpointFile(phone.runtime() / "lumivar" / "web-phone.endpoint");
    const std::string published((std::istreambuf_iterator<char>(endpointFile)),
                                std::istreambuf_iterator<char>());
    const auto endpoint = readLocalPhoneEndpoint(published);
    ASSERT_TRUE(endpoint) << endpoint.error() << ": " << published;
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    config.endpoints.push_back(*endpoint);
    const auto link = PhoneLink::open(config, std::make_shared<MainThreadDispatcher>(), [] {
        return ActiveApp{"Lumivar", ""};
    });
    testing::FakeMenuBarHost host;
    testing::actOnController(host, link->controller());
    MenuBar menu(QString(), link, host);

    // The page's settings: Chromium's two fake cameras as the lenses, the first one open at the
    // size and rate the page asks its camera for unless the computer chose otherwise.
    const auto listed = [&] {
        return titles(menu.deviceItem()) == std::vector<std::string>{"Browser Phone*"} &&
               titles(menu.lensItem()).size() == 2 &&
               holds(titles(menu.resolutionItem()), "720p 16:9*");
    };
    ASSERT_TRUE(testing::runEventsUntil(listed, kPatience))
        << ::testing::PrintToString(titles(menu.deviceItem()))
        << ::testing::PrintToString(titles(menu.lensItem()))
        << ::testing::PrintToString(titles(menu.resolutionItem())) << phone.said();
    const auto lenses = titles(menu.lensItem());
    EXPECT_EQ(lenses.front().back(), '*') << ::testing::PrintToString(lenses);
    EXPECT_NE(lenses.front(), lenses.back() + "*") << "two lenses of one name";
    // The sizes the page offers up to its camera's largest, each one it may be asked for.
    const auto resolutions = titles(menu.resolutionItem());
    EXPECT_TRUE(holds(resolutions, "480p 4:3")) << ::testing::PrintToString(resolutions);
    EXPECT_TRUE(holds(resolutions, "1080p 16:9")) << ::testing::PrintToString(resolutions);
    const auto rates = titles(menu.fpsItem());
    EXPECT_TRUE(holds(rates, "24") && holds(rates, "30*")) << ::testing::PrintToString(rates);
    std::cout << "the menu shows lenses " << ::testing::PrintToString(lenses) << ", resolutions "
              << ::testing::PrintToString(resolutions) << ", frame rates "
              << ::testing::PrintToString(rates) << "\n";

    // The user chooses 480p: the page asks its camera for it, its encoder follows, and it tells
    // its settings again once its pictures have the new size, which the menu then marks.
    QAction* smaller = findItem(menu.resolutionItem(), "480p 4:3");
    ASSERT_NE(smaller, nullptr);
    smaller->trigger();
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return holds(titles(menu.resolutionItem()), "480p 4:3*"); }, kPatience))
        << ::testing::PrintToString(titles(menu.resolutionItem())) << phone.said();

    const fs::path file = temporary.path() / "recording.mp4";
    ChildProcess camera =
        phone.recordWithCameraHost(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, file, "3");
    const std::string recorded = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << recorded << phone.said();
    EXPECT_EQ(probedStream(file), "h264,640,480") << recorded;
    const auto video = testing::probeVideo(file);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_GE(video->decodedFrames, 30) << recorded;
    // The menu still shows what was chosen: the recorder's connection changed nothing.
    testing::runQueued();
    EXPECT_TRUE(holds(titles(menu.resolutionItem()), "480p 4:3*"))
        << ::testing::PrintToString(titles(menu.resolutionItem()));
    page.terminate();
}

}  // namespace
}  // namespace lumivar
