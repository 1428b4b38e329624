#include "companion/status_item.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

#include "companion/companion_log.h"
#include "companion/guarded.h"

namespace lumivar {

namespace {
// Large enough for every panel; the tray scales it down.
constexpr int trayImageSize = 64;
}  // namespace

StatusItem::StatusItem() {
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) {
                             guarded(menuLog, "status item click", [this] { leftClick(); });
                         }
                     });
}

bool StatusItem::canOpenMenuAtPointer() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void StatusItem::leftClick() {
    QMenu* shown = menu();
    if (shown != nullptr && canOpenMenuAtPointer()) {
        shown->popup(QCursor::pos());
        return;
    }
    if (action_) {
        action_();
    }
}

bool StatusItem::isMenuDrawnByDesktop() const {
    // Qt gives the menu a platform menu only to export it (the StatusNotifierItem's dbusmenu).
    return menu() != nullptr && menu()->platformMenu() != nullptr;
}

void StatusItem::setImage(const QIcon& image) {
    image_ = image;
    showImage();
}

void StatusItem::setAppearsDisabled(bool appearsDisabled) {
    appearsDisabled_ = appearsDisabled;
    showImage();
}

void StatusItem::setToolTip(const QString& toolTip) {
    tray_.setToolTip(toolTip);
}

void StatusItem::setMenu(QMenu* menu) {
    tray_.setContextMenu(menu);
}

void StatusItem::showImage() {
    if (image_.isNull() || !appearsDisabled_) {
        tray_.setIcon(image_);
        return;
    }
    // A tray shows an icon's Normal mode only, so the dimmed form is handed over as the image.
    tray_.setIcon(QIcon(image_.pixmap(trayImageSize, trayImageSize, QIcon::Disabled)));
}

}  // namespace lumivar
