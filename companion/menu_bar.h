// MenuBar: the menu behind the status item. It gives every camera control without the main
// window: the active phone, its lens, resolution, frame rate, flashlight and mirroring, the
// applications using the camera, the command that shows or hides the main window and the one that
// really quits. It listens to the device controller and rebuilds itself from it on every
// notification; it keeps no copy of the device state. Its items' actions go to the host.
#pragma once

#include <QMenu>
#include <QString>
#include <memory>
#include <vector>

#include "companion/menu_bar_host.h"
#include "shared/link/phone_link.h"

namespace lumivar {

class MenuBar : public QMenu {
    Q_OBJECT

  public:
    // Registers with the link's controller as a listener, then builds the whole menu. Main thread
    // (the link's delivery thread) only; link and host outlive the menu.
    MenuBar(const QString& title, std::shared_ptr<PhoneLink> link, MenuBarHost& host);
    ~MenuBar() override;

    // Re-derives the open item, the four submenus and the two check-mark items.
    void refresh();
    // "Hide Lumivar" in window mode, "Open Lumivar" otherwise.
    void updateOpenItem();
    void rebuildActiveAppItems();
    // Queued to the main thread: dims the status item and sets its tooltip from the applications
    // using the camera.
    void updateStatusButton();

  private:
    std::shared_ptr<PhoneLink> link_;
    MenuBarHost& host_;
};

}  // namespace lumivar
