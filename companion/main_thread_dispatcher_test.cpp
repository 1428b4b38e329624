/*
 * Checks the dispatcher on its own, then under a real link channel fed by a fake phone. The test
 * body runs on the main thread, so posted work stays queued until the test itself processes
 * events; each test uses this to decide when delivery may happen. A QCoreApplication must exist
 * before the tests run, since its thread is what counts as the main one.
 */
#include "companion/main_thread_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companion/testing/run_events_until.h"
#include "platform/testing/heap_in_use.h"
#include "platform/testing/wait_until.h"
#include "shared/link/channel/testing/channel_harness.h"
#include "shared/link/channel/testing/fake_phone.h"
#include "shared/link/channel/testing/flooding_phone.h"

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
    // Joined before any event is processed: both items are then queued in the order 1, 2, and the
    // plain vector is touched by the main thread alone.
    other.join();
    EXPECT_TRUE(dispatcher->isDeliveryThread());
    (void)testing::runEventsUntil([&] { return ran.size() == 2; }, 10s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(offMainThread);
}

TEST(MainThreadDispatcher, WorkStillQueuedWhenTheDispatcherGoesNeverRuns) {
    // The two posts add 1 and 10, so a wrong total tells which one ran: 1, 10 or 11. The counter
    // is shared because the closures may outlive the scope that posted them.
    auto ran = std::make_shared<std::atomic<int>>(0);
    // The capture is initialised on the main thread, so the dispatcher is made there and only its
    // release happens on the other thread.
    std::thread other([dispatcher = std::make_shared<MainThreadDispatcher>(), ran]() mutable {
        dispatcher->post([ran] { ++*ran; });
        dispatcher.reset();  // the last owner lets go on another thread
    });
    other.join();
    auto onMain = std::make_shared<MainThreadDispatcher>();
    onMain->post([ran] { *ran += 10; });
    // Here the last owner is on the main thread, so the queue is deleted at once and not through
    // deleteLater().
    onMain.reset();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // processEvents() leaves deferred deletions alone, so the queue released on the other thread
    // is deleted only by this explicit call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(*ran, 0);
}

// The phone link delivering to the app's main thread while that thread is busy (here: sending
// the flood itself, with no event processed): what waits for it stays a few messages, and once
// its loop runs again the newest settings, state and applications list arrive.
TEST(MainThreadDispatcher, APhoneFloodingTheLinkWhileTheMainThreadIsBusyCostsAFewMessages) {
    using lumivar::testing::Flood;
    lumivar::testing::FakePhone phone;
    const std::string id = phone.endpoint();
    lumivar::testing::ChannelHarness h(lumivar::testing::networkConfig({id}));
    h.channel->setDispatcher(std::make_shared<MainThreadDispatcher>());
    h.connect();
    ASSERT_TRUE(phone.accept());
    ASSERT_TRUE(testing::runEventsUntil([&] { return h.delegate->count("handshake") == 1; }, 10s));

    // Measured after the handshake, so that the cost of setting up the connection is not counted.
    const size_t heapBefore = lumivar::testing::heapInUse();
    ASSERT_TRUE(Flood::send(phone));
    ASSERT_TRUE(
        lumivar::testing::waitUntil([&] { return h.channel->videoFramesDropped() == 1; }, 60s));
    const size_t heapAfter = lumivar::testing::heapInUse();
    // The sizes are unsigned: a heap that shrank would wrap to a huge number without this check.
    const size_t grown = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
    std::printf("%zu MiB flooded while the main thread was busy: %zu KiB more heap in use\n",
                Flood::kBytesSent >> 20, grown / 1024);
    EXPECT_LT(grown, 1024u * 1024u) << grown / 1024 << " KiB more in use";

    const std::string lastVideo = "data " + id + " 102 video 3";
    // Only now do events run again, so the messages compared below are delivered from here on.
    ASSERT_TRUE(testing::runEventsUntil([&] { return h.delegate->count(lastVideo) == 1; }, 10s));
    EXPECT_EQ(Flood::deliveredLabels(h.delegate->lines(), id), Flood::newestMessages());
}

}  // namespace
}  // namespace lumivar
