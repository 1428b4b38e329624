// DBusMenuReader: reads a StatusNotifierItem's menu the way a desktop panel does, over D-Bus:
// the item's "Menu" object path, then com.canonical.dbusmenu's AboutToShow and GetLayout for the
// menu and each submenu, into a tree of DBusMenuNode. It also hears the menu's change signals,
// on which a panel reads the menu again.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

class QDBusArgument;
class QDBusMessage;

namespace lumivar::testing {

// One entry of a menu as the panel receives it; the defaults are the ones the protocol gives a
// property the item leaves out.
struct DBusMenuNode {
    int id = 0;
    // As a panel shows it: mnemonic marks removed ("_Quit" reads "Quit", "__" reads "_").
    QString label;
    bool enabled = true;
    bool visible = true;
    // type "separator"
    bool separator = false;
    // toggle-type: "checkmark", "radio", or empty for an item without a check mark.
    QString toggleType;
    // toggle-state: 1 checked, 0 unchecked, -1 neither.
    int toggleState = -1;
    // children-display "submenu"
    bool submenu = false;
    // One key chord a string, its keys joined by '+': {"Control+Q"}.
    QStringList shortcut;
    std::vector<DBusMenuNode> children;
};

// A text as a menu shows it: each mark before a character is dropped (the character is the
// item's mnemonic), a doubled mark is one mark, a mark at the end stays.
[[nodiscard]] QString withoutMnemonicMarks(const QString& text, QChar mark);

// A dbusmenu label as shown: each '_' that marks the next character is dropped, "__" is one '_'.
[[nodiscard]] inline QString labelWithoutMnemonic(const QString& label) {
    return withoutMnemonicMarks(label, u'_');
}

class DBusMenuReader : public QObject {
    Q_OBJECT

  public:
    // `item` as the watcher lists it: "bus-name/object-path". The reader has a bus connection of
    // its own; its calls run the calling thread's event loop while they wait, so that an item
    // served on that same thread can answer.
    explicit DBusMenuReader(const QString& item);
    ~DBusMenuReader() override;
    DBusMenuReader(const DBusMenuReader&) = delete;
    DBusMenuReader& operator=(const DBusMenuReader&) = delete;

    // The whole menu, as a panel that opens it and each submenu sees it; null, with `error`
    // saying which call failed, when the item or its menu does not answer as the protocol says.
    [[nodiscard]] std::optional<DBusMenuNode> read(QString& error);

    // What a panel sends when the user clicks the entry id (as read): com.canonical.dbusmenu's
    // Event "clicked". False, with `error` saying why, when the item does not take it.
    [[nodiscard]] bool click(int id, QString& error);

    // Runs the event loop until the menu announced a change (LayoutUpdated or
    // ItemsPropertiesUpdated) after the last read(), or the timeout passes; says whether it did.
    [[nodiscard]] bool waitForChange(std::chrono::milliseconds timeout);
    // The change signals heard since the reader was made.
    [[nodiscard]] int layoutUpdates() const { return layoutUpdates_; }
    [[nodiscard]] int propertyUpdates() const { return propertyUpdates_; }

  private slots:
    void layoutUpdated(const QDBusMessage& signal);
    void itemsPropertiesUpdated(const QDBusMessage& signal);

  private:
    [[nodiscard]] std::optional<QString> menuPath(QString& error);
    void listen(const QString& path);
    [[nodiscard]] std::optional<QDBusMessage> call(const QDBusMessage& message, QString& error);
    [[nodiscard]] bool aboutToShow(const QString& path, int id, QString& error);
    [[nodiscard]] std::optional<DBusMenuNode> layout(const QString& path, int id, QString& error);
    [[nodiscard]] bool openSubmenus(const QString& path, DBusMenuNode& node, int depth,
                                    QString& error);

    QString busName_;
    QString itemPath_;
    QString connectionName_;
    QDBusConnection connection_;
    QString listenedPath_;
    int layoutUpdates_ = 0;
    int propertyUpdates_ = 0;
    int changesSinceRead_ = 0;
};

}  // namespace lumivar::testing
