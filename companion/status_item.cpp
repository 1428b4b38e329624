#include "companion/status_item.h"

#include <QMenu>

namespace lumivar {

namespace {
// Large enough for every panel; the tray scales it down.
constexpr int trayImageSize = 64;
}  // namespace

StatusItem::StatusItem() = default;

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
