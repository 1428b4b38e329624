// The app's tray menu with the browser phone, as a desktop panel reads it: lumivar-web-phone and
// headless Chromium's page as the phone (its fake camera with two cameras standing in for the
// phone's), the built lumivar in the tray finding the browser phone through the runtime folder
// alone, and its menu read and clicked over D-Bus (com.canonical.dbusmenu). The menu lists the
// browser phone with its lenses and the formats its page offers; a resolution clicked in it is
// what the page sends from then on, as a recording by the camera host and the built plug-in
// shows (ffprobe has the last word).
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/testing/dbus_menu_reader.h"
#include "companion/testing/status_notifier_watcher.h"
#include "platform/bundle/testing/plugin_bundle_fixture.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temporary_folder.h"
#include "tools/camera/testing/media_probe.h"
#include "tools/web_phone/testing/browser_phone_rig.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DBusMenuNode;

// Generous: a 2-core machine running sanitizer builds of every piece.
constexpr auto kPatience = 120s;

// The entry of menu labelled label; null when there is none.
const DBusMenuNode* entry(const DBusMenuNode& menu, const std::string& label) {
    const auto found =
        std::find_if(menu.children.begin(), menu.children.end(),
                     [&](const DBusMenuNode& e) { return e.label == label.c_str(); });
    return found == menu.children.end() ? nullptr : &*found;
}

// The entries of the submenu labelled label as a panel shows them, the checked one marked '*'.
std::vector<std::string> titles(const DBusMenuNode& menu, const std::string& label) {
    std::vector<std::string> shown;
    if (const DBusMenuNode* submenu = entry(menu, label)) {
        for (const DBusMenuNode& e : submenu->children) {
            shown.push_back(e.label.toStdString() + (e.toggleState == 1 ? "*" : ""));
        }
    }
    return shown;
}

bool holds(const std::vector<std::string>& list, const std::string& shown) {
    return std::find(list.begin(), list.end(), shown) != list.end();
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

class TrayMenuWithTheBrowserPhone : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt exports a tray icon over D-Bus on xcb only.
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            if (qEnvironmentVariable("LUMIVAR_REQUIRE_DISPLAY") == u"1") {
                GTEST_FAIL() << "LUMIVAR_REQUIRE_DISPLAY=1 but no DISPLAY for the app's tray";
            }
            GTEST_SKIP() << "needs an X display: Qt exports a tray icon over D-Bus on xcb only";
        }
        QString error;
        // On the bus before the app makes its tray icon, as a panel is.
        watcher_ = testing::StatusNotifierWatcher::start(error);
        ASSERT_NE(watcher_, nullptr) << error.toStdString();

        const auto started =
            phone_.start(LUMIVAR_WEB_PHONE_BINARY, LUMIVAR_WEB_PAGE_SOURCE_DIR, kPatience);
        ASSERT_TRUE(started) << started.error();
        page_.emplace(phone_.openPage(nullptr, "fps=30,device-count=2"));
        ASSERT_TRUE(page_->started());
        ASSERT_TRUE(phone_.waitForServiceLine("page connected: phone-1", kPatience))
            << phone_.said();

        // A newer plug-in installed already: the app's check at launch leaves it alone.
        const fs::path plugins = folder_ / "DAL";
        testing::writeBundle(plugins / "Lumivar.plugin", {.version = "999"});
        std::vector<std::string> environment = phone_.environment();
        environment.insert(environment.end(),
                           {"QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORMTHEME=generic", "LUMIVAR_PEERS=",
                            "USBMUXD_SOCKET_ADDRESS=UNIX:" + (folder_ / "no-usbmuxd").string(),
                            "LUMIVAR_PLUGIN_PATH=" + plugins.string(),
                            "LUMIVAR_SYSTEM_LOG_SOCKET=" + (folder_ / "no-system-log").string()});
        app_.emplace(LUMIVAR_APP_BINARY, std::vector<std::string>{"--tray"}, environment, true);
        ASSERT_TRUE(app_->started());
        ASSERT_TRUE(watcher_->waitForItems(1, kPatience)) << "the app's tray icon never came";
        reader_ = std::make_unique<testing::DBusMenuReader>(watcher_->registeredItems().front());
    }

    void TearDown() override {
        if (app_ && app_->started()) {
            app_->signal(SIGTERM);
            const auto status = app_->wait(kPatience);
            EXPECT_EQ(status, std::optional<int>(0)) << "the app did not end cleanly";
            if (HasFailure()) {
                std::cerr << "lumivar said:\n" << app_->readAll(5s);
            }
        }
        if (HasFailure()) {
            std::cerr << "lumivar-web-phone said:\n" << phone_.said();
        }
    }

    // Reads the menu until shown holds for it, again after each change the menu announces; the
    // last menu read, or null when shown never held within patience.
    std::optional<DBusMenuNode> readUntil(const std::function<bool(const DBusMenuNode&)>& shown) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            QString error;
            std::optional<DBusMenuNode> menu = reader_->read(error);
            if (!menu) {
                ADD_FAILURE() << error.toStdString();
                return std::nullopt;
            }
            last_ = *menu;
            if (shown(*menu)) {
                return menu;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0s) {
                return std::nullopt;
            }
            (void)reader_->waitForChange(
                std::chrono::duration_cast<std::chrono::milliseconds>(left));
        }
    }

    // What the last menu read showed of the phone's settings, for failure messages.
    std::string lastShown() const {
        std::string said;
        for (const char* submenu : {"Device", "Lens", "Resolution", "Frame Rate"}) {
            said += std::string(submenu) + " " + ::testing::PrintToString(titles(last_, submenu)) +
                    "\n";
        }
        return said;
    }

    const testing::TemporaryFolder temporary_{"lumivar-web-menu"};
    const fs::path folder_ = temporary_.path();
    std::unique_ptr<testing::StatusNotifierWatcher> watcher_;
    webphone::testing::BrowserPhoneRig phone_{folder_ / "phone"};
    std::optional<ChildProcess> page_;
    std::optional<ChildProcess> app_;
    std::unique_ptr<testing::DBusMenuReader> reader_;
    DBusMenuNode last_;
};

TEST_F(TrayMenuWithTheBrowserPhone, ListsItsLensesAndFormatsAndAResolutionClickedIsWhatItSends) {
    // The page's settings: Chromium's two fake cameras as the lenses, the first one open at the
    // size and rate the page asks its camera for unless the computer chose otherwise.
    const auto listed = readUntil([](const DBusMenuNode& menu) {
        return titles(menu, "Device") == std::vector<std::string>{"Browser Phone*"} &&
               titles(menu, "Lens").size() == 2 && holds(titles(menu, "Resolution"), "720p 16:9*");
    });
    ASSERT_TRUE(listed) << lastShown();
    const auto lenses = titles(*listed, "Lens");
    EXPECT_EQ(lenses.front().back(), '*') << "the open lens is marked\n" << lastShown();
    EXPECT_NE(lenses.front(), lenses.back() + "*") << "two lenses of one name\n" << lastShown();
    // The sizes the page offers up to its camera's largest, each one it may be asked for, and
    // the rates up to the camera's.
    const auto resolutions = titles(*listed, "Resolution");
    EXPECT_TRUE(holds(resolutions, "480p 4:3") && holds(resolutions, "1080p 16:9")) << lastShown();
    const auto rates = titles(*listed, "Frame Rate");
    EXPECT_TRUE(holds(rates, "24") && holds(rates, "30*")) << lastShown();
    std::cout << "the tray menu shows\n" << lastShown();

    // The user clicks 480p: the page asks its camera for it, its encoder follows, and it tells its
    // settings again once its pictures have the new size, which the menu then marks.
    const DBusMenuNode* smaller = entry(*entry(*listed, "Resolution"), "480p 4:3");
    ASSERT_NE(smaller, nullptr) << lastShown();
    QString error;
    ASSERT_TRUE(reader_->click(smaller->id, error)) << error.toStdString();
    ASSERT_TRUE(readUntil([](const DBusMenuNode& menu) {
        return holds(titles(menu, "Resolution"), "480p 4:3*");
    })) << lastShown();

    const fs::path file = folder_ / "recording.mp4";
    ChildProcess camera =
        phone_.recordWithCameraHost(LUMIVAR_CAMERA_BINARY, LUMIVAR_BUILT_PLUGIN_DIR, file, "3");
    const std::string recorded = camera.readAll(kPatience);
    ASSERT_EQ(camera.wait(kPatience), std::optional<int>(0)) << recorded;
    EXPECT_EQ(probedStream(file), "h264,640,480") << recorded;
    const auto video = testing::probeVideo(file);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_GE(video->decodedFrames, 30) << recorded;
}

}  // namespace
}  // namespace lumivar
