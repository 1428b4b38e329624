// StatusNotifierWatcher: a test's own org.kde.StatusNotifierWatcher on the session bus, with a
// host counted as registered, so that Qt exports a QSystemTrayIcon made after it as a
// StatusNotifierItem with its menu, the way it does under a desktop panel. It serves on a thread
// and a bus connection of its own: Qt's tray code on the main thread asks it questions with
// blocking calls, which a watcher on the main thread could never answer.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <memory>

namespace lumivar::testing {

class WatcherService;

class StatusNotifierWatcher {
  public:
    // Owns the watcher's name on the session bus until destroyed. Null, with `error` saying why,
    // when the bus cannot be reached or another watcher holds the name.
    [[nodiscard]] static std::unique_ptr<StatusNotifierWatcher> start(QString& error);
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The items registered and still on the bus, oldest first, each as "bus-name/object-path".
    // Any thread.
    [[nodiscard]] QStringList registeredItems() const;
    // Runs the calling thread's event loop until at least `count` items are registered or the
    // timeout passes; says whether they are.
    [[nodiscard]] bool waitForItems(int count, std::chrono::milliseconds timeout) const;

  private:
    explicit StatusNotifierWatcher(QString connectionName);

    QString connectionName_;
    QThread thread_;
    std::unique_ptr<WatcherService> service_;
};

}  // namespace lumivar::testing
