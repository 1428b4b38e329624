// MenuBar: the menu behind the status item. It gives every camera control without the main
// window: the active phone, its lens, resolution, frame rate, flashlight and mirroring, the
// applications using the camera, the command that shows or hides the main window and the one that
// really quits. It listens to the device controller and rebuilds itself from it on every
// notification; it keeps no copy of the device state. Its items' actions go to the host.
#pragma once

#include <QMenu>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "companion/menu_bar_host.h"
#include "shared/link/phone_link.h"

class QAction;

namespace lumivar {

class MenuBar : public QMenu {
    Q_OBJECT

  public:
    // Registers with the link's controller as a listener, then builds the whole menu. Main thread
    // (the link's delivery thread) only; link and host outlive the menu.
    MenuBar(const QString& title, std::shared_ptr<PhoneLink> link, MenuBarHost& host);
    ~MenuBar() override;
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    // Re-derives the open item, the four submenus and the two check-mark items. The four items
    // carrying submenus stay; their submenus are replaced, and the old ones deleted once control
    // is back in the event loop (the user may be inside one).
    void refresh();
    // "Hide Lumivar" in window mode, "Open Lumivar" otherwise.
    void updateOpenItem();
    // The items below "Apps using Lumivar": one per application using the camera, by name, or a
    // single disabled "None".
    void rebuildActiveAppItems();
    // Queued to the main thread: dims the status item and sets its tooltip from the applications
    // using the camera, as they are when the queued call runs.
    void updateStatusButton();

    // The value an item of this menu stands for (a phone's, lens's or application's name, a
    // resolution label, a frame rate): what the item actions take. Its shown title may differ,
    // shortened or with unprintable characters replaced.
    [[nodiscard]] static std::string itemValue(const QAction& item);
    // How a name is shown as an item's title: control and format characters (line breaks, tabs,
    // NUL, direction overrides) replaced by U+FFFD, "&" kept from becoming a mnemonic, and text
    // wider than about 60 average characters cut with an ellipsis in fontMetrics.
    [[nodiscard]] static QString displayTitle(const std::string& value,
                                              const QFontMetrics& fontMetrics);

    // The fixed items the menu keeps, for the host and for tests.
    [[nodiscard]] QAction* openItem() const { return openLumivarItem_; }
    [[nodiscard]] QAction* deviceItem() const { return deviceMenuItem_; }
    [[nodiscard]] QAction* lensItem() const { return lensesMenuItem_; }
    [[nodiscard]] QAction* resolutionItem() const { return resolutionMenuItem_; }
    [[nodiscard]] QAction* fpsItem() const { return fpsMenuItem_; }
    [[nodiscard]] QAction* flashlightItem() const { return flashlightMenuItem_; }
    [[nodiscard]] QAction* mirrorItem() const { return mirrorVideoMenuItem_; }
    [[nodiscard]] QAction* quitItem() const { return quitMenuItem_; }

  private:
    class Listener;
    enum class OpenItemAction { reopen, close };

    [[nodiscard]] static QVariant itemData(const std::string& value);
    void createItems();
    void appendItems();
    [[nodiscard]] QAction* sectionTitle(const QString& title);
    [[nodiscard]] QAction* checkItem(const QString& title, void (MenuBarHost::*action)(QAction*));

    // A new submenu for item in place of its old one.
    [[nodiscard]] QMenu* replaceSubmenu(QAction* item);
    // An item of a submenu: title shown for value, the value kept for the action.
    void addChoice(QMenu& submenu, const std::string& value, bool marked,
                   void (MenuBarHost::*action)(QAction*));
    // An item without action, so disabled.
    static void addPlaceholder(QMenu& submenu, const QString& title);
    // Runs the host's action on a checkable item with the mark the user saw: Qt has already
    // flipped it, and the mark only changes through the refresh a change notifies.
    void runWithMarkSeen(QAction* item, void (MenuBarHost::*action)(QAction*));

    void rebuildDeviceMenu();
    void rebuildLensMenu();
    void rebuildResolutionMenu();
    void rebuildFpsMenu();
    void updateCheckMarkItems();
    [[nodiscard]] QAction* activeAppEntry(const std::string& name);

    std::shared_ptr<PhoneLink> link_;
    MenuBarHost& host_;
    std::shared_ptr<Listener> listener_;

    // Children of the menu, which deletes them.
    QAction* cameraSettingsTitleItem_ = nullptr;
    QAction* openLumivarItem_ = nullptr;
    QAction* deviceMenuItem_ = nullptr;
    QAction* lensesMenuItem_ = nullptr;
    QAction* resolutionMenuItem_ = nullptr;
    QAction* fpsMenuItem_ = nullptr;
    QAction* flashlightMenuItem_ = nullptr;
    QAction* imageTransformationSettingTitleItem_ = nullptr;
    QAction* mirrorVideoMenuItem_ = nullptr;
    QAction* activeAppItem_ = nullptr;
    QAction* quitMenuItem_ = nullptr;
    OpenItemAction openItemAction_ = OpenItemAction::reopen;
    std::vector<QAction*> activeAppItems_;
};

}  // namespace lumivar
