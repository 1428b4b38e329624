/*
 * Walks a QMenu and the tree of nodes read from the bus side by side, pairing entries by position.
 * expectSameEntries checks one level and hands each pair to expectSameEntry, which calls it back
 * for a submenu, so the two recurse down to the deepest level. The path of titles grows on the way
 * and goes into the failure messages.
 */
#include "companion/testing/expect_same_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>

namespace lumivar::testing {

namespace {

// dbusmenu names keys and modifiers its own way; these are Qt's portable names for them.
QKeySequence keySequenceFrom(const QStringList& chords) {
    QStringList portable;
    for (const QString& chord : chords) {
        // The split at '+' works because the plus key itself arrives as the word "plus":
        // {"Control+plus"} becomes "Ctrl++", which Qt reads as Ctrl with the plus key. An empty
        // list ends as an empty sequence, equal to that of an action without a shortcut.
        QStringList keys = chord.split(u'+');
        for (QString& key : keys) {
            if (key == u"Control") {
                key = QStringLiteral("Ctrl");
            } else if (key == u"Super") {
                key = QStringLiteral("Meta");
            } else if (key == u"plus") {
                key = QStringLiteral("+");
            } else if (key == u"minus") {
                key = QStringLiteral("-");
            }
        }
        portable.append(keys.join(u'+'));
    }
    return QKeySequence::fromString(portable.join(QStringLiteral(", ")),
                                    QKeySequence::PortableText);
}

void expectSameEntry(const QAction& action, const DBusMenuNode& node, const QString& path);

void expectSameEntries(const QMenu& menu, const DBusMenuNode& node, const QString& path) {
    const QList<QAction*> actions = menu.actions();
    // A fatal check: on unequal counts it leaves this function, since the index below would pair
    // the wrong entries or run past the end. The caller still goes on with its remaining entries.
    ASSERT_EQ(node.children.size(), static_cast<size_t>(actions.size()))
        << "entries of " << path.toStdString();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QString entryPath =
            path + QStringLiteral(" > ") +
            (actions[i]->isSeparator() ? QStringLiteral("(separator %1)").arg(i)
                                       : textWithoutMnemonic(actions[i]->text()));
        expectSameEntry(*actions[i], node.children[static_cast<size_t>(i)], entryPath);
    }
}

void expectSameEntry(const QAction& action, const DBusMenuNode& node, const QString& path) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(node.separator, action.isSeparator());
    EXPECT_EQ(node.visible, action.isVisible());
    // Nothing more is compared for a separator; a node that is not one has already failed above.
    if (action.isSeparator()) {
        return;
    }
    EXPECT_EQ(node.label.toStdString(), textWithoutMnemonic(action.text()).toStdString());
    EXPECT_EQ(node.enabled, action.isEnabled());
    if (action.isCheckable()) {
        const bool exclusive =
            action.actionGroup() != nullptr && action.actionGroup()->isExclusive();
        EXPECT_EQ(node.toggleType.toStdString(), exclusive ? "radio" : "checkmark");
        EXPECT_EQ(node.toggleState, action.isChecked() ? 1 : 0);
    } else {
        EXPECT_TRUE(node.toggleType.isEmpty()) << node.toggleType.toStdString();
        EXPECT_EQ(node.toggleState, -1);
    }
    EXPECT_EQ(keySequenceFrom(node.shortcut), action.shortcut())
        << node.shortcut.join(u',').toStdString() << " against "
        << action.shortcut().toString(QKeySequence::PortableText).toStdString();
    const QMenu* submenu = action.menu();
    EXPECT_EQ(node.submenu, submenu != nullptr);
    // Goes down only when both sides have a submenu; a mismatch is already reported by the line
    // above.
    if (submenu != nullptr && node.submenu) {
        expectSameEntries(*submenu, node, path);
    }
}

}  // namespace

QString textWithoutMnemonic(const QString& text) {
    return withoutMnemonicMarks(text, u'&');
}

void expectSameMenu(const QMenu& menu, const DBusMenuNode& node) {
    expectSameEntries(menu, node, QStringLiteral("menu"));
}

}  // namespace lumivar::testing
