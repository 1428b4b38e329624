// The status menu on the real link, with its callbacks on the Qt main thread as in the app,
// against a simulated phone on loopback TCP: items chosen in the menu reach the phone as its
// settings, and the settings the phone sends back set the menu's marks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAction>
#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion/main_thread_dispatcher.h"
#include "companion/menu_bar.h"
#include "companion/testing/fake_menu_bar_host.h"
#include "companion/testing/run_events_until.h"
#include "companion/testing/simulated_phone.h"
#include "platform/testing/temporary_folder.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a 2-core machine under ThreadSanitizer is slow.
constexpr auto timeout = 60s;

// Texts of the entries in the item's submenu, in menu order, with "*" after a checked one, so
// "Menu Phone*" is the marked phone. The submenu is dereferenced without a test, so the item must
// have one.
std::vector<std::string> titles(const QAction* item) {
    std::vector<std::string> result;
    for (const QAction* entry : item->menu()->actions()) {
        result.push_back(entry->text().toStdString() + (entry->isChecked() ? "*" : ""));
    }
    return result;
}

// Compares the value an entry stands for, not its text, which may be shortened or altered for
// display. The first match wins; a title that is not listed yields null, which the step loop
// asserts on before it triggers anything.
QAction* findItem(const QAction* parent, const std::string& title) {
    for (QAction* entry : parent->menu()->actions()) {
        if (MenuBar::itemValue(*entry) == title) {
            return entry;
        }
    }
    return nullptr;
}

TEST(MenuBarWithPhone, ChoicesInTheMenuChangeThePhonesSettings) {
    const testing::TemporaryFolder temporary{"lumivar-menu"};
    testing::SimulatedPhone phone(temporary.path(), "Menu Phone");
    LinkChannelConfig config;
    config.useUsbmuxd = false;
    config.endpoints.push_back(*parsePeerEndpoint(phone.endpoint()));
    const auto link = PhoneLink::open(config, std::make_shared<MainThreadDispatcher>(), [] {
        return ActiveApp{"Menu Test", ""};
    });
    testing::FakeMenuBarHost host;
    // From here on, what the menu asks of the host is carried out on the link's controller, so a
    // click can travel on to the phone.
    testing::actOnController(host, link->controller());
    // Declared after link and host, and so destroyed before them: the menu holds a reference to
    // the host and is registered with the link's controller.
    MenuBar menu(QString(), link, host);

    // The link's callbacks arrive through the main thread's event loop, so the wait has to run it.
    // The phone and its lenses are both awaited because the first step looks a lens up by name.
    ASSERT_TRUE(testing::runEventsUntil(
        [&] {
            return titles(menu.deviceItem()) == std::vector<std::string>{"Menu Phone*"} &&
                   titles(menu.lensItem()).size() == 3;
        },
        timeout))
        << titles(menu.deviceItem()).front();
    EXPECT_EQ(titles(menu.lensItem()),
              (std::vector<std::string>{"Back Camera*", "Back Ultra Wide Camera", "Front Camera"}));

    using Json = nlohmann::json;
    // The steps build on each other: the front lens comes mirrored, which gives "mirroring off"
    // something to turn off, and the return to the back camera enables the flashlight that the
    // last step turns on. The item is a function because a refresh replaces submenu entries, so a
    // pointer taken here would go stale.
    const struct {
        const char* name;
        std::function<QAction*()> item;
        // What the last settings the phone received must hold.
        std::function<bool(const Json&)> sent;
        // What the menu shows once the phone's own settings came back.
        std::function<bool()> shown;
    } steps[] = {
        {"the front lens", [&] { return findItem(menu.lensItem(), "Front Camera"); },
         [](const Json& s) { return s["activeLens"]["name"] == "Front Camera" && s["isMirrored"]; },
         [&] {
             return titles(menu.lensItem())[2] == "Front Camera*" && menu.mirrorItem()->isChecked();
         }},
        {"720p", [&] { return findItem(menu.resolutionItem(), "720p 16:9"); },
         [](const Json& s) {
             return s["activeResolution"] == Json{{"width", 1280}, {"height", 720}};
         },
         [&] { return findItem(menu.resolutionItem(), "720p 16:9")->isChecked(); }},
        {"60 frames/s", [&] { return findItem(menu.fpsItem(), "60"); },
         [](const Json& s) { return s["activeFPS"] == 60.0; },
         [&] { return findItem(menu.fpsItem(), "60")->isChecked(); }},
        {"mirroring off", [&] { return menu.mirrorItem(); },
         [](const Json& s) { return s["isMirrored"] == false; },
         [&] { return !menu.mirrorItem()->isChecked(); }},
        {"back to the lens with a torch", [&] { return findItem(menu.lensItem(), "Back Camera"); },
         [](const Json& s) { return s["activeLens"]["name"] == "Back Camera"; },
         [&] { return menu.flashlightItem()->isEnabled(); }},
        {"the torch on", [&] { return menu.flashlightItem(); },
         [](const Json& s) { return s["isFlashEnabled"] == true; },
         [&] { return menu.flashlightItem()->isChecked(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        QAction* item = step.item();
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_TRUE(testing::runEventsUntil(
            [&] {
                // Both halves must hold: the newest message carries the choice, and the menu shows
                // what came back. The emptiness test comes first, as back() needs an element.
                const auto sent = phone.received(101);
                return !sent.empty() && step.sent(sent.back()) && step.shown();
            },
            timeout));
    }
}

}  // namespace
}  // namespace lumivar
