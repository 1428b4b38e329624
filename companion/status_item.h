// StatusItem: the app's item in the desktop's system tray (a QSystemTrayIcon: a
// StatusNotifierItem over D-Bus where the desktop hosts one, an XEmbed icon otherwise) with the
// look of a status-bar button: an image that can appear disabled (dimmed) and a tooltip. A left
// click opens the same menu as a right click where Qt may place a menu at the pointer (X11);
// elsewhere (Wayland, where an application cannot place it) it runs the item's action.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

class QMenu;

namespace lumivar {

class StatusItem {
  public:
    StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // A null image leaves the item without one.
    void setImage(const QIcon& image);
    [[nodiscard]] const QIcon& image() const { return image_; }
    // Dimmed shows the image's Disabled mode.
    void setAppearsDisabled(bool appearsDisabled);
    [[nodiscard]] bool appearsDisabled() const { return appearsDisabled_; }
    void setToolTip(const QString& toolTip);
    [[nodiscard]] QString toolTip() const { return tray_.toolTip(); }
    // The menu is borrowed; it must outlive the item or be replaced first.
    void setMenu(QMenu* menu);
    [[nodiscard]] QMenu* menu() const { return tray_.contextMenu(); }
    // The desktop's panel draws the menu (exported over D-Bus) rather than Qt.
    [[nodiscard]] bool isMenuDrawnByDesktop() const;
    // What a left click does where the menu cannot be opened at the pointer.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // A left click (Qt's Trigger), as the tray reports it.
    void leftClick();
    // Whether this platform lets the app open a menu at the pointer's place.
    [[nodiscard]] static bool canOpenMenuAtPointer();

    // Shows the item in the tray (where the desktop has one).
    void show() { tray_.show(); }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return tray_; }

  private:
    void showImage();

    QSystemTrayIcon tray_;
    QIcon image_;
    bool appearsDisabled_ = false;
    std::function<void()> action_;
};

}  // namespace lumivar
