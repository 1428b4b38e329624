#include "companion/testing/status_notifier_watcher.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QUuid>
#include <mutex>

#include "companion/testing/run_events_until.h"

namespace lumivar::testing {

namespace {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// Where an item that registers by bus name alone serves its object.
const QString defaultItemPath = QStringLiteral("/StatusNotifierItem");
}  // namespace

// The object on the bus. Its methods, properties and signals carry the interface's own names,
// which is what the bus shows; it lives on the watcher's thread, and only the item list is read
// from other threads.
class WatcherService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    // The test stands in for the panel, so a host is always there.
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit WatcherService(const QDBusConnection& connection)
        : owners_(QString(), connection, QDBusServiceWatcher::WatchForUnregistration, this) {
        connect(&owners_, &QDBusServiceWatcher::serviceUnregistered, this,
                &WatcherService::removeItemsOf);
    }

    [[nodiscard]] QStringList registeredItems() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    [[nodiscard]] bool hostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }

  public slots:
    // `service` is a bus name (the item serves /StatusNotifierItem) or an object path on the
    // caller's own connection; both are kept as "bus-name/object-path".
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        const bool isPath = service.startsWith(u'/');
        const QString busName = isPath ? message.service() : service;
        const QString item = busName + (isPath ? service : defaultItemPath);
        {
            std::lock_guard lock(mutex_);
            if (busName.isEmpty() || items_.contains(item)) {
                return;
            }
            items_.append(item);
        }
        owners_.addWatchedService(busName);
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString& /*service*/) {
        emit StatusNotifierHostRegistered();
    }

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

  private:
    void removeItemsOf(const QString& busName) {
        owners_.removeWatchedService(busName);
        QStringList gone;
        {
            std::lock_guard lock(mutex_);
            const QString prefix = busName + u'/';
            for (const QString& item : items_) {
                if (item.startsWith(prefix)) {
                    gone.append(item);
                }
            }
            for (const QString& item : gone) {
                items_.removeAll(item);
            }
        }
        for (const QString& item : gone) {
            emit StatusNotifierItemUnregistered(item);
        }
    }

    QDBusServiceWatcher owners_;
    mutable std::mutex mutex_;
    QStringList items_;
};

std::unique_ptr<StatusNotifierWatcher> StatusNotifierWatcher::start(QString& error) {
    // The connection's name is only this process's key for it; a fresh one per watcher.
    std::unique_ptr<StatusNotifierWatcher> watcher(
        new StatusNotifierWatcher(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, watcher->connectionName_);
    if (!connection.isConnected()) {
        error = QStringLiteral("no session bus: ") + connection.lastError().message();
        return nullptr;
    }
    watcher->service_ = std::make_unique<WatcherService>(connection);
    watcher->service_->moveToThread(&watcher->thread_);
    watcher->thread_.start();
    // Registering makes helper objects beside the service, which belong on its thread.
    bool registered = false;
    QMetaObject::invokeMethod(
        watcher->service_.get(),
        [&] {
            registered = connection.registerObject(watcherPath, watcher->service_.get(),
                                                   QDBusConnection::ExportAllSlots |
                                                       QDBusConnection::ExportAllSignals |
                                                       QDBusConnection::ExportAllProperties);
        },
        Qt::BlockingQueuedConnection);
    if (!registered) {
        error = QStringLiteral("cannot serve ") + watcherPath;
        return nullptr;
    }
    if (!connection.registerService(watcherService)) {
        error = watcherService + QStringLiteral(" is taken: ") + connection.lastError().message();
        return nullptr;
    }
    return watcher;
}

StatusNotifierWatcher::StatusNotifierWatcher(QString connectionName)
    : connectionName_(std::move(connectionName)) {}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    QDBusConnection connection(connectionName_);
    if (connection.isConnected() && service_) {
        connection.unregisterService(watcherService);
        QMetaObject::invokeMethod(
            service_.get(), [&] { connection.unregisterObject(watcherPath); },
            Qt::BlockingQueuedConnection);
    }
    thread_.quit();
    thread_.wait();
    // The thread has ended, so nothing else touches the service while it goes.
    service_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
}

QStringList StatusNotifierWatcher::registeredItems() const {
    return service_->registeredItems();
}

bool StatusNotifierWatcher::waitForItems(int count, std::chrono::milliseconds timeout) const {
    return runEventsUntil([&] { return registeredItems().size() >= count; }, timeout);
}

}  // namespace lumivar::testing

#include "status_notifier_watcher.moc"
