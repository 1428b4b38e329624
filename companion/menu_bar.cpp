#include "companion/menu_bar.h"

#include <utility>

namespace lumivar {

MenuBar::MenuBar(const QString& title, std::shared_ptr<PhoneLink> link, MenuBarHost& host)
    : QMenu(title), link_(std::move(link)), host_(host) {}

MenuBar::~MenuBar() = default;

void MenuBar::refresh() {}

void MenuBar::updateOpenItem() {}

void MenuBar::rebuildActiveAppItems() {}

void MenuBar::updateStatusButton() {}

}  // namespace lumivar
