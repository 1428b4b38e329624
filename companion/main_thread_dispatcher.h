// MainThreadDispatcher: delivers the phone link's callbacks on the Qt main thread, so that the
// device controller, the menus and every edit share the UI thread and nothing locks.
#pragma once

#include <functional>
#include <memory>

#include "shared/link/channel/peer_channel.h"

namespace lumivar {

class MainThreadWorkQueue;

class MainThreadDispatcher : public Dispatcher {
  public:
    // Made on the main thread, after the QApplication.
    MainThreadDispatcher();
    ~MainThreadDispatcher() override;
    MainThreadDispatcher(const MainThreadDispatcher&) = delete;
    MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

    // Queues work as an event of the main thread's loop; never runs it inline. Work posted while
    // the loop is not running waits for it; work still waiting when the dispatcher goes never runs.
    void post(std::function<void()> work) override;
    [[nodiscard]] bool isDeliveryThread() const override;

  private:
    // Deletes the queue on its own thread: at once where that is this thread or no event loop
    // will ever run again, otherwise posted there (the last owner may be the I/O thread).
    struct QueueDeleter {
        void operator()(MainThreadWorkQueue* queue) const;
    };

    std::unique_ptr<MainThreadWorkQueue, QueueDeleter> queue_;
};

}  // namespace lumivar
