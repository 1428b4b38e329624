#include "companion/testing/run_events_until.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace lumivar::testing {

namespace {
// Short enough that a test does not wait on its own poll, long enough to let the loop sleep.
constexpr std::chrono::milliseconds pollStep{10};
}  // namespace

bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(pollStep, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runQueued() {
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletions to the loop that posted them; a test has none.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace lumivar::testing
