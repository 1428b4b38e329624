// MainThreadDispatcher: delivers the phone link's callbacks on the Qt main thread, so that the
// device controller, the menus and every edit share the UI thread and nothing locks.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

#include "shared/link/peer_channel.h"

namespace lumivar {

class MainThreadDispatcher : public Dispatcher {
  public:
    // Made on the main thread, after the QApplication.
    MainThreadDispatcher();
    ~MainThreadDispatcher() override;
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // Queues work as an event of the main thread's loop; never runs it inline. Work posted while
    // the loop is not running waits for it; work still queued when the dispatcher goes never runs.
    void post(std::function<void()> work) override;
    [[nodiscard]] bool isDeliveryThread() const override;

  private:
    // Lives on the main thread; the queued calls are delivered to it, and deleting it (always on
    // the main thread) discards the ones still queued.
    QPointer<QObject> context_;
    // Cleared when the dispatcher goes; queued work checks it before it runs.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace lumivar
