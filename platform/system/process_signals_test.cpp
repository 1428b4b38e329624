#include "platform/system/process_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/testing/pipe.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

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

TEST_F(ProcessSignals, AWriteWithoutReaderFailsInsteadOfEndingTheProcess) {
    EXPECT_EXIT(
        {
            ignoreBrokenPipeSignal();
            testing::Pipe pipe;
            pipe.closeReadEnd();
            const char byte = 1;
            const bool failed = write(pipe.writeEnd(), &byte, 1) < 0 && errno == EPIPE;
            std::exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivar
