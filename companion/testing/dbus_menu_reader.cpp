/*
 * Fetches a tray item's menu with blocking D-Bus calls and decodes the replies into a tree. Each
 * read or click first asks the item for its menu path; a read then subscribes to change signals,
 * announces the root as about to show, fetches the full layout and repeats the last two steps for
 * the submenus. All requests go through call(), which turns a failure into error text that the
 * callers pass up unchanged. The signal slots only count, and waitForChange() watches the count
 * that read() resets.
 */
#include "companion/testing/dbus_menu_reader.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUuid>
#include <QVariantMap>

#include "companion/testing/run_events_until.h"

namespace lumivar::testing {

namespace {
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// A panel that waits longer than this for a menu gives up on it.
constexpr int callTimeoutMs = 10000;
// Deeper than any menu of ours; stops a menu that contains itself.
constexpr int maximumDepth = 16;

// "aas": one list of key names a chord.
QStringList shortcutFrom(const QDBusArgument& argument) {
    QStringList chords;
    argument.beginArray();
    while (!argument.atEnd()) {
        QStringList keys;
        argument >> keys;
        chords.append(keys.join(u'+'));
    }
    argument.endArray();
    return chords;
}

// Writes these fields even when the map lacks the property, so the fallbacks here must agree with
// the defaults in DBusMenuNode. Only shortcut is left untouched when absent.
void applyProperties(const QVariantMap& properties, DBusMenuNode& node) {
    node.label = labelWithoutMnemonic(properties.value(QStringLiteral("label")).toString());
    node.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    node.visible = properties.value(QStringLiteral("visible"), true).toBool();
    node.separator = properties.value(QStringLiteral("type")).toString() == u"separator";
    node.toggleType = properties.value(QStringLiteral("toggle-type")).toString();
    node.toggleState = properties.value(QStringLiteral("toggle-state"), -1).toInt();
    node.submenu = properties.value(QStringLiteral("children-display")).toString() == u"submenu";
    const QVariant shortcut = properties.value(QStringLiteral("shortcut"));
    // A nested array arrives as a QDBusArgument still to be decoded; a missing property gives an
    // invalid variant, which fails this test.
    if (shortcut.canConvert<QDBusArgument>()) {
        node.shortcut = shortcutFrom(qvariant_cast<QDBusArgument>(shortcut));
    }
}

// "(ia{sv}av)": id, properties, children each in a variant of the same structure.
void readLayoutItem(const QDBusArgument& argument, DBusMenuNode& node, int depth) {
    QVariantMap properties;
    argument.beginStructure();
    // Reading moves a cursor through the argument, so the fields must be taken in the order of the
    // signature.
    argument >> node.id >> properties;
    applyProperties(properties, node);
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        // The child is taken out before the depth is tested, so the loop moves on even when the
        // child is dropped; otherwise atEnd() would never become true.
        argument >> child;
        if (depth < maximumDepth && child.variant().canConvert<QDBusArgument>()) {
            // The reference from emplace_back stays valid during the recursion, which appends only
            // to the new child's own children.
            readLayoutItem(qvariant_cast<QDBusArgument>(child.variant()),
                           node.children.emplace_back(), depth + 1);
        }
    }
    argument.endArray();
    argument.endStructure();
}
}  // namespace

// With '_' as the mark, "S_ave__as_" becomes "Save_as_": the first mark is skipped, the pair gives
// one, and the last has nothing after it and is kept.
QString withoutMnemonicMarks(const QString& text, QChar mark) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == mark && i + 1 < text.size()) {
            ++i;  // the marked character, or the second mark of a doubled one
        }
        shown.append(text[i]);
    }
    return shown;
}

// Splits at the first '/': ":1.5/Tray/Item" gives bus name ":1.5" and path "/Tray/Item". The
// random name keeps connectToBus from handing back a connection another reader already uses, and
// connectionName_ must be declared before connection_, which is initialised from it.
DBusMenuReader::DBusMenuReader(const QString& item)
    : busName_(item.section(u'/', 0, 0)),
      itemPath_(u'/' + item.section(u'/', 1)),
      connectionName_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)) {}

DBusMenuReader::~DBusMenuReader() {
    // Drops the name from Qt's list; connection_ still holds a reference until it is destroyed
    // after this body.
    QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<DBusMenuNode> DBusMenuReader::read(QString& error) {
    const std::optional<QString> path = menuPath(error);
    if (!path) {
        return std::nullopt;
    }
    // Subscribing and then clearing the count come before the first menu call, so a change
    // announced while the tree is being fetched still counts as later than this read.
    listen(*path);
    changesSinceRead_ = 0;
    // What a panel does when the menu opens, then again for each submenu it opens.
    if (!aboutToShow(*path, 0, error)) {
        return std::nullopt;
    }
    std::optional<DBusMenuNode> root = layout(*path, 0, error);
    if (!root || !openSubmenus(*path, *root, 0, error)) {
        return std::nullopt;
    }
    return root;
}

bool DBusMenuReader::click(int id, QString& error) {
    const std::optional<QString> path = menuPath(error);
    if (!path) {
        return false;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(busName_, *path, menuInterface, "Event");
    // The argument types must match the method's "isvu": QDBusVariant makes the event data travel
    // as a variant rather than a plain int, and the cast makes the timestamp unsigned.
    message << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
            << static_cast<uint>(0);
    return call(message, error).has_value();
}

bool DBusMenuReader::waitForChange(std::chrono::milliseconds timeout) {
    // Waiting does not clear the count, so a second wait without a read() in between finds the
    // same change again.
    return runEventsUntil([this] { return changesSinceRead_ > 0; }, timeout);
}

void DBusMenuReader::layoutUpdated(const QDBusMessage& /*signal*/) {
    ++layoutUpdates_;
    ++changesSinceRead_;
}

void DBusMenuReader::itemsPropertiesUpdated(const QDBusMessage& /*signal*/) {
    ++propertyUpdates_;
    ++changesSinceRead_;
}

std::optional<QString> DBusMenuReader::menuPath(QString& error) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(busName_, itemPath_, propertiesInterface, "Get");
    get << itemInterface << QStringLiteral("Menu");
    const std::optional<QDBusMessage> reply = call(get, error);
    if (!reply) {
        return std::nullopt;
    }
    // The reply wraps the path in a variant. A missing argument or another type converts to an
    // empty path, which the next test turns into an error.
    const QVariant value = qvariant_cast<QDBusVariant>(reply->arguments().value(0)).variant();
    const QString path = qvariant_cast<QDBusObjectPath>(value).path();
    if (path.isEmpty() || path == u"/NO_DBUSMENU") {
        error = itemPath_ + QStringLiteral(" has no menu");
        return std::nullopt;
    }
    return path;
}

void DBusMenuReader::listen(const QString& path) {
    // Keeps repeated reads of the same menu from connecting the slots again.
    if (listenedPath_ == path) {
        return;
    }
    connection_.connect(busName_, path, menuInterface, QStringLiteral("LayoutUpdated"), this,
                        SLOT(layoutUpdated(QDBusMessage)));
    connection_.connect(busName_, path, menuInterface, QStringLiteral("ItemsPropertiesUpdated"),
                        this, SLOT(itemsPropertiesUpdated(QDBusMessage)));
    listenedPath_ = path;
}

std::optional<QDBusMessage> DBusMenuReader::call(const QDBusMessage& message, QString& error) {
    if (!connection_.isConnected()) {
        error = QStringLiteral("no session bus: ") + connection_.lastError().message();
        return std::nullopt;
    }
    // Because events run during the wait, the change slots can be entered before this returns. A
    // timeout also comes back as an error message, so the type test below covers it.
    QDBusMessage reply = connection_.call(message, QDBus::BlockWithGui, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        error = message.member() + QStringLiteral(" on ") + message.path() + QStringLiteral(": ") +
                reply.errorName() + u' ' + reply.errorMessage();
        return std::nullopt;
    }
    return reply;
}

bool DBusMenuReader::aboutToShow(const QString& path, int id, QString& error) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(busName_, path, menuInterface, "AboutToShow");
    message << id;
    // The answer's own value, whether the menu needs an update, is ignored because read() and
    // openSubmenus() fetch the layout next in any case.
    return call(message, error).has_value();
}

std::optional<DBusMenuNode> DBusMenuReader::layout(const QString& path, int id, QString& error) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(busName_, path, menuInterface, "GetLayout");
    // The whole subtree, every property.
    message << id << -1 << QStringList();
    const std::optional<QDBusMessage> reply = call(message, error);
    if (!reply) {
        return std::nullopt;
    }
    // Argument 0 is the layout's revision and 1 the item. value() gives an invalid variant when
    // the list is too short, so it can be taken before the size is checked.
    const QVariant layoutItem = reply->arguments().value(1);
    // readLayoutItem() decodes without checking types, so the whole signature is verified first.
    if (reply->arguments().size() != 2 || !layoutItem.canConvert<QDBusArgument>() ||
        reply->signature() != u"u(ia{sv}av)") {
        error = QStringLiteral("GetLayout answered ") + reply->signature();
        return std::nullopt;
    }
    DBusMenuNode node;
    readLayoutItem(qvariant_cast<QDBusArgument>(layoutItem), node, 0);
    return node;
}

bool DBusMenuReader::openSubmenus(const QString& path, DBusMenuNode& node, int depth,
                                  QString& error) {
    for (DBusMenuNode& child : node.children) {
        // Past the limit a submenu is not opened and keeps the children it already has from its
        // parent's layout.
        if (!child.submenu || depth >= maximumDepth) {
            continue;
        }
        if (!aboutToShow(path, child.id, error)) {
            return false;
        }
        // A submenu's own layout carries its entries; the entry's properties stay as listed.
        std::optional<DBusMenuNode> opened = layout(path, child.id, error);
        if (!opened) {
            return false;
        }
        // Replaces only the child's list, not the one being iterated, and must come before the
        // recursion so that it walks the fresh entries.
        child.children = std::move(opened->children);
        if (!openSubmenus(path, child, depth + 1, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace lumivar::testing
