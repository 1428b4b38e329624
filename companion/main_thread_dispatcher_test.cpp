#include "companion/main_thread_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "companion/testing/run_events_until.h"
#include "platform/testing/wait_until.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadDispatcher, WorkFromAnyThreadRunsOnTheMainThreadInOrderAndNeverInline) {
    auto dispatcher = std::make_shared<MainThreadDispatcher>();
    std::vector<int> ran;
    std::atomic<bool> offMainThread{false};
    dispatcher->post([&] { ran.push_back(1); });
    EXPECT_TRUE(ran.empty()) << "posted work ran inline";
    std::thread other([&] {
        EXPECT_FALSE(dispatcher->isDeliveryThread());
        dispatcher->post([&] {
            offMainThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            ran.push_back(2);
        });
    });
    other.join();
    EXPECT_TRUE(dispatcher->isDeliveryThread());
    (void)testing::runEventsUntil([&] { return ran.size() == 2; }, 10s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(offMainThread);
}

TEST(MainThreadDispatcher, WorkStillQueuedWhenTheDispatcherGoesNeverRuns) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::thread other([dispatcher = std::make_shared<MainThreadDispatcher>(), ran]() mutable {
        dispatcher->post([ran] { ++*ran; });
        dispatcher.reset();  // the last owner lets go on another thread
    });
    other.join();
    auto onMain = std::make_shared<MainThreadDispatcher>();
    onMain->post([ran] { *ran += 10; });
    onMain.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace lumivar
