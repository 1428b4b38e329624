// The tray icon's menu as a desktop panel reads it: Qt exports a QSystemTrayIcon's menu over
// D-Bus (com.canonical.dbusmenu), and a panel shows what that protocol carries, not the QMenu.
// These tests look at the exported menu through a watcher and a reader of their own.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "companion/menu_bar.h"
#include "companion/status_item.h"
#include "companion/testing/dbus_menu_reader.h"
#include "companion/testing/expect_same_menu.h"
#include "companion/testing/fake_menu_bar_host.h"
#include "companion/testing/phone_states.h"
#include "companion/testing/run_events_until.h"
#include "companion/testing/status_notifier_watcher.h"

namespace lumivar::testing {
namespace {

using namespace std::chrono_literals;

// Generous: under the sanitizers Qt's first D-Bus calls take a while.
constexpr auto timeout = 30s;

TEST(DBusMenuLabel, DropsMnemonicMarksAsAPanelShowsThem) {
    struct Case {
        const char* name;
        const char* label;
        const char* shown;
    };
    const Case cases[] = {
        {"plain", "Mirror Video", "Mirror Video"},
        {"first letter marked", "_Quit Lumivar", "Quit Lumivar"},
        {"inner letter marked", "Mirror _Video", "Mirror Video"},
        {"doubled mark is one underscore", "snake__case", "snake_case"},
        {"mark at the end stays", "end_", "end_"},
        {"Qt's form of an escaped ampersand", "Fish _& Chips", "Fish & Chips"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labelWithoutMnemonic(QString::fromUtf8(c.label)).toStdString(), c.shown);
    }
}

TEST(QActionText, DropsMnemonicMarksAsAMenuShowsThem) {
    struct Case {
        const char* name;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"plain", "Frame Rate", "Frame Rate"},
        {"letter marked", "&Quit Lumivar", "Quit Lumivar"},
        {"doubled mark is one ampersand", "Fish && Chips", "Fish & Chips"},
        {"mark at the end stays", "end&", "end&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textWithoutMnemonic(QString::fromUtf8(c.text)).toStdString(), c.shown);
    }
}

// Sends the item ("bus-name/object-path", as the watcher lists it) the panel's left click,
// without waiting for the reply: the item answers from this thread's event loop.
bool activateItem(const QString& item, QString& error) {
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    if (slash <= 0) {
        error = QStringLiteral("no object path in ") + item;
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(item.left(slash), item.mid(slash),
                                                       QStringLiteral("org.kde.StatusNotifierItem"),
                                                       QStringLiteral("Activate"));
    call << 0 << 0;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("left-click"));
    if (!bus.isConnected()) {
        error = bus.lastError().message();
        return false;
    }
    (void)bus.asyncCall(call);
    return true;
}

// A tray icon made while the fixture's watcher is on the bus, as a panel's would be.
class StatusNotifierMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb") {
            if (qEnvironmentVariable("LUMIVAR_REQUIRE_DISPLAY") == u"1") {
                GTEST_FAIL() << "LUMIVAR_REQUIRE_DISPLAY=1 but DISPLAY names no X display";
            }
            GTEST_SKIP() << "needs an X display: Qt exports a tray icon over D-Bus on xcb only";
        }
        QString error;
        watcher_ = StatusNotifierWatcher::start(error);
        ASSERT_NE(watcher_, nullptr) << error.toStdString();
    }

    // Shows `menu` as the context menu of a new tray icon. The caller keeps the icon and lets it
    // go before the menu.
    [[nodiscard]] static std::unique_ptr<QSystemTrayIcon> showInTray(QMenu& menu) {
        QPixmap image(22, 22);
        image.fill(Qt::darkCyan);
        auto tray = std::make_unique<QSystemTrayIcon>(QIcon(image));
        tray->setContextMenu(&menu);
        tray->show();
        return tray;
    }

    // The menu of the tray icon registered with the watcher, read over D-Bus; null, with a
    // failure recorded, when there is none or it cannot be read.
    [[nodiscard]] std::optional<DBusMenuNode> readMenu() {
        if (!reader_) {
            if (!watcher_->waitForItems(1, timeout)) {
                ADD_FAILURE() << "no status-notifier item registered with the watcher";
                return std::nullopt;
            }
            reader_ = std::make_unique<DBusMenuReader>(watcher_->registeredItems().front());
        }
        QString error;
        std::optional<DBusMenuNode> menu = reader_->read(error);
        if (!menu) {
            ADD_FAILURE() << error.toStdString();
        }
        return menu;
    }

    std::unique_ptr<StatusNotifierWatcher> watcher_;
    std::unique_ptr<DBusMenuReader> reader_;
};

// Built like the status menu: an open item, a disabled section title, a submenu with a check
// mark, check-mark items enabled and not, separators, a quit item with its shortcut.
struct StatusLikeMenu {
    StatusLikeMenu() {
        open = menu.addAction(QStringLiteral("Open Lumivar"));
        menu.addSeparator();
        QAction* title = menu.addAction(QStringLiteral("Camera Settings"));
        title->setEnabled(false);
        device = menu.addAction(QStringLiteral("Device"));
        device->setMenu(submenu({"Anna's iPhone", "Desk iPad"}, 0));
        flashlight = menu.addAction(QStringLiteral("Flashlight"));
        flashlight->setCheckable(true);
        flashlight->setEnabled(false);
        menu.addSeparator();
        mirror = menu.addAction(QStringLiteral("Mirror Video"));
        mirror->setCheckable(true);
        mirror->setChecked(true);
        menu.addSeparator();
        QAction* quit = menu.addAction(QStringLiteral("&Quit Lumivar"));
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }

    // A new submenu, owned by the menu, with one checkable entry per title and `checked` marked.
    QMenu* submenu(std::initializer_list<const char*> titles, int checked) {
        auto* list = new QMenu(&menu);
        int index = 0;
        for (const char* title : titles) {
            QAction* entry = list->addAction(QString::fromUtf8(title));
            entry->setCheckable(true);
            entry->setChecked(index++ == checked);
        }
        return list;
    }

    QMenu menu;
    QAction* open = nullptr;
    QAction* device = nullptr;
    QAction* flashlight = nullptr;
    QAction* mirror = nullptr;
};

TEST_F(StatusNotifierMenuTest, CarriesTitlesEnabledStatesCheckMarksAndSubmenus) {
    StatusLikeMenu status;
    const auto tray = showInTray(status.menu);
    const std::optional<DBusMenuNode> read = readMenu();
    ASSERT_TRUE(read);
    expectSameMenu(status.menu, *read);

    // The same, spelled out, so that a fault shared by the menu and the comparison shows too.
    struct Row {
        const char* label;
        bool separator;
        bool enabled;
        int toggleState;
        bool submenu;
    };
    const Row rows[] = {
        {"Open Lumivar", false, true, -1, false},     {"", true, true, -1, false},
        {"Camera Settings", false, false, -1, false}, {"Device", false, true, -1, true},
        {"Flashlight", false, false, 0, false},       {"", true, true, -1, false},
        {"Mirror Video", false, true, 1, false},      {"", true, true, -1, false},
        {"Quit Lumivar", false, true, -1, false},
    };
    ASSERT_EQ(read->children.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const DBusMenuNode& node = read->children[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(node.label.toStdString(), rows[i].label);
        EXPECT_EQ(node.separator, rows[i].separator);
        EXPECT_EQ(node.enabled, rows[i].enabled);
        EXPECT_EQ(node.toggleState, rows[i].toggleState);
        EXPECT_EQ(node.submenu, rows[i].submenu);
    }
    const std::vector<DBusMenuNode>& devices = read->children[3].children;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].label.toStdString(), "Anna's iPhone");
    EXPECT_EQ(devices[0].toggleType.toStdString(), "checkmark");
    EXPECT_EQ(devices[0].toggleState, 1);
    EXPECT_EQ(devices[1].toggleState, 0);
    EXPECT_EQ(read->children[8].shortcut, QStringList{QStringLiteral("Control+Q")});
}

TEST_F(StatusNotifierMenuTest, ShowsChangesMadeWhileExported) {
    StatusLikeMenu status;
    const auto tray = showInTray(status.menu);
    ASSERT_TRUE(readMenu());

    struct Change {
        const char* name;
        std::function<void()> make;
        std::function<void(const DBusMenuNode&)> check;
    };
    const Change changes[] = {
        {"item retitled", [&] { status.open->setText(QStringLiteral("Hide Lumivar")); },
         [](const DBusMenuNode& menu) {
             EXPECT_EQ(menu.children[0].label.toStdString(), "Hide Lumivar");
         }},
        {"submenu replaced",
         [&] {
             QMenu* old = status.device->menu();
             status.device->setMenu(status.submenu({"Desk iPad", "Anna's iPhone", "Spare"}, 2));
             delete old;
         },
         [](const DBusMenuNode& menu) {
             const std::vector<DBusMenuNode>& devices = menu.children[3].children;
             ASSERT_EQ(devices.size(), 3u);
             EXPECT_EQ(devices[0].label.toStdString(), "Desk iPad");
             EXPECT_EQ(devices[2].toggleState, 1);
         }},
        {"check mark cleared", [&] { status.mirror->setChecked(false); },
         [](const DBusMenuNode& menu) { EXPECT_EQ(menu.children[6].toggleState, 0); }},
        {"item enabled", [&] { status.flashlight->setEnabled(true); },
         [](const DBusMenuNode& menu) { EXPECT_TRUE(menu.children[4].enabled); }},
        {"item inserted",
         [&] {
             status.menu.insertAction(status.menu.actions().at(8),
                                      new QAction(QStringLiteral("Alpha"), &status.menu));
         },
         [](const DBusMenuNode& menu) {
             ASSERT_EQ(menu.children.size(), 10u);
             EXPECT_EQ(menu.children[8].label.toStdString(), "Alpha");
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        // What a panel waits for before it reads the menu again.
        ASSERT_TRUE(reader_->waitForChange(timeout)) << "no change announced over D-Bus";
        const std::optional<DBusMenuNode> read = readMenu();
        ASSERT_TRUE(read);
        expectSameMenu(status.menu, *read);
        change.check(*read);
    }
}

// The status menu itself, as a panel shows it: without a phone, then with a phone whose lens has
// a flash and formats, and two applications using the camera, the exported menu carries what
// the QMenu does (placeholders, disabled titles, marks, the sorted apps).
TEST_F(StatusNotifierMenuTest, TheStatusMenuReadsTheSameOverDBusAsThePhoneComesAndGoes) {
    PhoneStates phones;
    FakeMenuBarHost host;
    MenuBar menu(QString(), phones.link, host);
    const auto tray = showInTray(menu);

    struct Step {
        const char* name;
        // Null for the state the menu was made in.
        std::function<void()> make;
        const char* deviceEntry;
        const char* firstApp;
    };
    const Step steps[] = {
        {"no phone", nullptr, "No Devices available", "None"},
        {"phone with two apps",
         [&] {
             phones.connect(
                 "A", phoneSettings(
                          "Anna's Phone",
                          {lens("Back Camera",
                                {format(1920, 1080, 1, 30), format(1280, 720, 1, 60)}, true)}));
             phones.sendApps("A", {"Web Browser", "Meeting Room"});
         },
         "Anna's Phone", "Meeting Room"},
        // The apps go with the phone that reported them.
        {"phone gone", [&] { phones.channel->disconnectPhone("A"); }, "No Devices available",
         "None"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.make) {
            step.make();
            ASSERT_TRUE(reader_->waitForChange(timeout)) << "no change announced over D-Bus";
        }
        const std::optional<DBusMenuNode> read = readMenu();
        ASSERT_TRUE(read);
        expectSameMenu(menu, *read);
        ASSERT_GT(read->children.size(), 14u);
        ASSERT_FALSE(read->children[3].children.empty());
        EXPECT_EQ(read->children[3].children[0].label.toStdString(), step.deviceEntry);
        EXPECT_EQ(read->children[14].label.toStdString(), step.firstApp);
        // The icon is dimmed exactly while no application uses the camera.
        QCoreApplication::processEvents();
        EXPECT_EQ(host.item->appearsDisabled(), step.firstApp == std::string("None"));
    }
}

// A left click (the panel's Activate) opens the same menu at the pointer, where X11 lets the app
// place it; the exported menu's Quit shows no shortcut, since the panel draws it.
TEST_F(StatusNotifierMenuTest, ALeftClickOpensTheMenuAndTheExportedQuitPromisesNoShortcut) {
    PhoneStates phones;
    FakeMenuBarHost host;
    MenuBar menu(QString(), phones.link, host);
    StatusItem& item = *host.item;
    QPixmap image(22, 22);
    image.fill(Qt::darkCyan);
    item.setImage(QIcon(image));
    item.setMenu(&menu);
    item.show();
    ASSERT_TRUE(watcher_->waitForItems(1, timeout));
    EXPECT_TRUE(item.isMenuDrawnByDesktop());
    menu.setShortcutsShown(!item.isMenuDrawnByDesktop());

    const std::optional<DBusMenuNode> read = readMenu();
    ASSERT_TRUE(read);
    ASSERT_FALSE(read->children.empty());
    EXPECT_EQ(read->children.back().label.toStdString(), "Quit Lumivar");
    EXPECT_TRUE(read->children.back().shortcut.isEmpty());

    ASSERT_FALSE(menu.isVisible());
    QString error;
    ASSERT_TRUE(activateItem(watcher_->registeredItems().front(), error)) << error.toStdString();
    EXPECT_TRUE(runEventsUntil([&menu] { return menu.isVisible(); }, timeout));
    menu.hide();
}

}  // namespace
}  // namespace lumivar::testing
