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
#include "shared/link/devices/phone_link.h"
#include "shared/records/active_app.h"

class QAction;
class QKeyEvent;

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
    // and their submenus stay, so a submenu the user has open stays open: its entries are
    // replaced in place, the old ones deleted once control is back in the event loop (Qt may be
    // delivering a click on one).
    void refresh();
    // "Hide Lumivar" in window mode, "Open Lumivar" otherwise.
    void updateOpenItem();
    // The items below "Apps using Lumivar": one per application using the camera, by name, or a
    // single disabled "None".
    void rebuildActiveAppItems();
    // Queued to the main thread: dims the status item and sets its tooltip from the applications
    // using the camera, as they are when the queued call runs: "Active" or "Inactive", and below
    // it the camera's state when it is not live ("No phone connected").
    void updateStatusButton();
    // The status item's tooltip for these applications and this state.
    [[nodiscard]] static QString statusToolTip(bool inUse, CameraState state);
    // Whether "Quit Lumivar" shows its shortcut: only where this menu is drawn by Qt, which
    // handles the key (not where a desktop panel draws the exported menu).
    void setShortcutsShown(bool shown);

    // The value an item of this menu stands for (a phone's, lens's or application's name, a
    // resolution label, a frame rate): what the item actions take. Its shown title may differ,
    // shortened or with unprintable characters replaced.
    [[nodiscard]] static std::string itemValue(const QAction& item);
    // How a name is shown as an item's title: control and format characters (line breaks, tabs,
    // NUL, direction overrides) replaced by U+FFFD, "&" kept from becoming a mnemonic, and text
    // wider than about 60 average characters cut with an ellipsis in fontMetrics.
    [[nodiscard]] static QString displayTitle(const std::string& value,
                                              const QFontMetrics& fontMetrics);
    // The whole name, printable, for the tooltip of an item whose title cuts it; empty when the
    // title shows it all.
    [[nodiscard]] static QString fullNameToolTip(const std::string& value,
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
    [[nodiscard]] QAction* connectPhoneItem() const { return connectPhoneMenuItem_; }

  protected:
    // Ctrl+Q in the open menu quits: a tray menu belongs to no window, so Qt's shortcut map never
    // matches the item's shortcut there.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class Listener;
    enum class OpenItemAction { reopen, close };

    [[nodiscard]] static QVariant itemData(const std::string& value);
    // Control and format characters replaced by U+FFFD.
    [[nodiscard]] static QString printableName(const std::string& value);
    void createItems();
    void appendItems();
    [[nodiscard]] QAction* sectionTitle(const QString& title);
    [[nodiscard]] QAction* checkItem(const QString& title, void (MenuBarHost::*action)(QAction*));

    // Item's submenu, emptied: its entries leave now and are deleted later.
    [[nodiscard]] QMenu* emptiedSubmenu(QAction* item);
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
    // With the application's icon where iconPath names a file an icon can come from.
    [[nodiscard]] QAction* activeAppEntry(const ActiveApp& app);
    // Ctrl+Q: hides the menu and quits; false for any other key.
    bool quitOnShortcut(QKeyEvent& event);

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
    QAction* connectPhoneMenuItem_ = nullptr;
    OpenItemAction openItemAction_ = OpenItemAction::reopen;
    std::vector<QAction*> activeAppItems_;
};

}  // namespace lumivar
