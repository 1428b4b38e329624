#include "platform/system/process_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/system/stop_signal_notifier.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

bool readableWithin(int fd, int milliseconds) {
    pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1;
}

// Signal dispositions belong to the whole process: each case changes them in a child of its
// own, which says by its exit code whether the case held.
class ProcessSignals : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessSignals, AStopSignalIsKeptForTheWaiterAndStaysThere) {
    const int signals[] = {SIGINT, SIGTERM};
    for (const int number : signals) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                const bool caught = catchStopSignals();
                const bool quietBefore = !waitForStopSignal(10ms) && !waitForStopSignal(-10ms);
                raise(number);
                const bool first = waitForStopSignal(-10ms) == number;
                const bool stays = waitForStopSignal(10s) == number;
                std::exit(caught && quietBefore && first && stays ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Without a signal the wait lasts its whole time, also a millisecond: rounded down to nothing, a
// caller that waits until a deadline would spin through the last millisecond.
TEST(StopSignalWait, WithoutASignalTheWholeTimeIsWaited) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(waitForStopSignal(1ms));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

TEST_F(ProcessSignals, AWaiterWakesWhenTheSignalComesOnAnotherThread) {
    EXPECT_EXIT(
        {
            if (!catchStopSignals()) {
                std::exit(2);
            }
            std::thread sender([] {
                std::this_thread::sleep_for(50ms);
                kill(getpid(), SIGTERM);
            });
            const auto caught = waitForStopSignal(60s);
            sender.join();
            std::exit(caught == SIGTERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessSignals, TheSecondStopSignalEndsTheProcessAsUsual) {
    EXPECT_EXIT(
        {
            if (!catchStopSignals()) {
                std::exit(2);
            }
            raise(SIGINT);
            raise(SIGINT);
            std::exit(1);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(ProcessSignals, WithoutCatchingAStopSignalEndsTheProcessAndNothingIsWaitedFor) {
    EXPECT_EXIT(
        {
            if (waitForStopSignal(10ms)) {
                std::exit(1);
            }
            raise(SIGTERM);
            std::exit(1);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

// A program may wait for the signal on one thread and watch its descriptor in an event loop on
// another: both are told of the one signal, whichever way took them first, and the signal after
// it still ends the process.
TEST_F(ProcessSignals, OneSignalReachesTheWaiterAndTheWatcherAlike) {
    const bool waiterFirst[] = {true, false};
    for (const bool waiterFirstCase : waiterFirst) {
        SCOPED_TRACE(waiterFirstCase ? "caught, then watched" : "watched, then caught");
        EXPECT_EXIT(
            {
                int fd = -1;
                bool caught = false;
                if (waiterFirstCase) {
                    caught = catchStopSignals();
                    fd = watchStopSignals();
                } else {
                    fd = watchStopSignals();
                    caught = catchStopSignals();
                }
                if (!caught || fd < 0) {
                    std::_Exit(2);
                }
                raise(SIGTERM);
                const bool watched = readableWithin(fd, 1000) && caughtStopSignal() == SIGTERM;
                const bool waited = waitForStopSignal(-10ms) == SIGTERM;
                if (!watched || !waited) {
                    std::_Exit(1);
                }
                raise(SIGTERM);
                std::_Exit(3);
            },
            ::testing::KilledBySignal(SIGTERM), "");
    }
}

}  // namespace
}  // namespace lumivar
