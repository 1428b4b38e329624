#include "companion/main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "companion/companion_log.h"

namespace lumivar {

namespace {

void logFailure(const std::string& message) {
    appLog.error(message);
}

}  // namespace

// The work waiting for the main thread. The queue is ours, under a mutex, and only a call by name
// without data crosses Qt's event queue: the hand-over is then visible to ThreadSanitizer, which
// does not see inside Qt's own locking.
class MainThreadWorkQueue : public QObject {
    Q_OBJECT

  public:
    void push(std::function<void()> work) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
            wake = waiting_.empty();
            waiting_.push_back(std::move(work));
        }
        if (wake) {
            QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
        }
    }

    // What is still waiting never runs.
    void stop() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(waiting_);
    }

    // Runs what was waiting when it started; work posted meanwhile gets a call of its own, so the
    // loop's other events (input, painting) come between.
    Q_INVOKABLE void drain() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(waiting_);
        }
        for (auto& item : work) {
            if (isStopped()) {
                return;
            }
            run(item);
        }
    }

  private:
    [[nodiscard]] bool isStopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    static void run(const std::function<void()>& work) {
        // Nothing may leave a Qt event handler by an exception.
        try {
            work();
        } catch (const std::exception& error) {
            logFailure(std::string("work on the main thread failed: ") + error.what());
        } catch (...) {
            logFailure("work on the main thread failed");
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> waiting_;
    bool stopped_ = false;
};

MainThreadDispatcher::MainThreadDispatcher() : queue_(new MainThreadWorkQueue) {
    if (QCoreApplication::instance()) {
        queue_->moveToThread(QCoreApplication::instance()->thread());
    }
}

MainThreadDispatcher::~MainThreadDispatcher() {
    queue_->stop();
}

void MainThreadDispatcher::QueueDeleter::operator()(MainThreadWorkQueue* queue) const {
    if (!QCoreApplication::instance() || QThread::currentThread() == queue->thread()) {
        delete queue;
    } else {
        queue->deleteLater();
    }
}

void MainThreadDispatcher::post(std::function<void()> work) {
    queue_->push(std::move(work));
}

bool MainThreadDispatcher::isDeliveryThread() const {
    return QThread::currentThread() == queue_->thread();
}

}  // namespace lumivar

#include "main_thread_dispatcher.moc"
