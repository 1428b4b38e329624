// The main window as its tests reach it: its widgets found as the user sees them (toolbar items
// and menu entries by title, the splitter, the status bar), and MainWindowController::TestApi for
// the little no widget reaches: the moments a change's follow-up timers run, and the session's
// saved state, which only a desktop's session manager asks for.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QString>
#include <QToolBar>
#include <QVariantMap>

#include "companion/main_window_controller.h"

namespace lumivar {

class MainWindowController::TestApi {
  public:
    explicit TestApi(MainWindowController& controller) : controller_(controller) {}

    // The follow-up of the last change asked of the phone; a test runs its timers' moments
    // (stillWaiting, giveUp) without waiting for them.
    [[nodiscard]] SettingRequestTracker& settingRequests() { return controller_.settingRequests_; }
    // What the window puts into a saved session, and takes back from one.
    void encodeRestorableState(QVariantMap& coder) const {
        controller_.windowWillEncodeRestorableState(coder);
    }
    void decodeRestorableState(const QVariantMap& coder) {
        controller_.windowDidDecodeRestorableState(coder);
    }
    // The title the sidebar's menu entry was made with.
    [[nodiscard]] const QString& sidebarMenuItemText() const {
        return controller_.sidebarMenuItemText_;
    }

  private:
    MainWindowController& controller_;
};

namespace testing {

// The toolbar's item titled title ("Sidebar", "Camera", "Microphone"); null when there is none.
[[nodiscard]] inline QAction* toolbarItem(const MainWindowController& main, const QString& title) {
    const auto* toolbar = main.window()->findChild<QToolBar*>(QStringLiteral("toolbar"));
    for (QAction* item : toolbar ? toolbar->actions() : QList<QAction*>{}) {
        if (item->text() == title) {
            return item;
        }
    }
    return nullptr;
}

// The entry titled title of the window's menu titled menuTitle, mnemonic marks dropped; null when
// there is none.
[[nodiscard]] inline QAction* menuEntry(const MainWindowController& main, const QString& menuTitle,
                                        const QString& title) {
    for (QAction* top : main.window()->findChild<QMenuBar*>()->actions()) {
        if (top->text().remove(QLatin1Char('&')) != menuTitle || top->menu() == nullptr) {
            continue;
        }
        for (QAction* entry : top->menu()->actions()) {
            if (entry->text().remove(QLatin1Char('&')) == title) {
                return entry;
            }
        }
    }
    return nullptr;
}

// The splitter with the sidebar, then the preview.
[[nodiscard]] inline QSplitter* splitView(const MainWindowController& main) {
    return main.window()->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly);
}

[[nodiscard]] inline bool isSidebarCollapsed(const MainWindowController& main) {
    return splitView(main)->widget(0)->isHidden();
}

// What the window's status bar says; empty when nothing.
[[nodiscard]] inline QString statusMessage(const MainWindowController& main) {
    return main.window()->findChild<QStatusBar*>(QStringLiteral("statusBar"))->currentMessage();
}

}  // namespace testing
}  // namespace lumivar
