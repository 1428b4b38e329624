// expectSameMenu: GoogleTest expectations that a menu read over D-Bus (DBusMenuReader) shows a
// QMenu's entries: the same titles, separators, enabled and visible states, check marks,
// shortcuts and submenus, in the same order, at every level.
#pragma once

#include "companion/testing/dbus_menu_reader.h"

class QMenu;

namespace lumivar::testing {

// `node` is the menu's root as read; each failure names the path of titles to the entry.
void expectSameMenu(const QMenu& menu, const DBusMenuNode& node);

// A QAction's text as a menu shows it: "&&" is one '&', any other '&' marks the next character.
[[nodiscard]] QString textWithoutMnemonic(const QString& text);

}  // namespace lumivar::testing
