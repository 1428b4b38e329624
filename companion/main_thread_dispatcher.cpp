#include "companion/main_thread_dispatcher.h"

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/system_log.h"

namespace lumivar {

MainThreadDispatcher::MainThreadDispatcher() : context_(new QObject) {
    if (QCoreApplication::instance()) {
        context_->moveToThread(QCoreApplication::instance()->thread());
    }
}

MainThreadDispatcher::~MainThreadDispatcher() {
    *alive_ = false;
    // The last owner may be the I/O thread: the context is deleted on its own thread, then,
    // or at once where that is this thread or no event loop will ever run again.
    if (!context_) {
        return;
    }
    if (!QCoreApplication::instance() || QThread::currentThread() == context_->thread()) {
        delete context_.data();
    } else {
        context_->deleteLater();
    }
}

void MainThreadDispatcher::post(std::function<void()> work) {
    // invokeMethod with a queued connection posts an event and returns.
    QObject* context = context_.data();
    if (!context) {
        throw std::runtime_error("the main thread's dispatcher is gone");
    }
    QMetaObject::invokeMethod(
        context,
        [alive = alive_, work = std::move(work)] {
            if (!*alive) {
                return;
            }
            // Nothing may leave a Qt event handler by an exception.
            try {
                work();
            } catch (const std::exception& error) {
                systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "app",
                          std::string("work on the main thread failed: ") + error.what());
            } catch (...) {
                systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "app",
                          "work on the main thread failed");
            }
        },
        Qt::QueuedConnection);
}

bool MainThreadDispatcher::isDeliveryThread() const {
    return context_ && QThread::currentThread() == context_->thread();
}

}  // namespace lumivar
