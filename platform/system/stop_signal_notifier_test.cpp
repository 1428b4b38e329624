#include "platform/system/stop_signal_notifier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace lumivar {
namespace {

bool readableWithin(int fd, int milliseconds) {
    pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, milliseconds) == 1;
}

// Signal dispositions belong to the whole process: each case changes them in a child of its own,
// which says by its exit code whether the case held.
class StopSignalNotifier : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StopSignalNotifier, AStopSignalMakesTheDescriptorReadableAndStaysThere) {
    const int signals[] = {SIGINT, SIGTERM};
    for (const int number : signals) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                const int fd = watchStopSignals();
                if (fd < 0 || watchStopSignals() != fd) {
                    std::_Exit(1);
                }
                if (readableWithin(fd, 0) || caughtStopSignal() != 0) {
                    std::_Exit(2);
                }
                raise(number);
                if (!readableWithin(fd, 1000) || caughtStopSignal() != number) {
                    std::_Exit(3);
                }
                // Still readable for a second look: nothing consumed it.
                std::_Exit(readableWithin(fd, 0) ? 0 : 4);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(StopSignalNotifier, TheSecondStopSignalEndsTheProcess) {
    EXPECT_EXIT(
        {
            if (watchStopSignals() < 0) {
                std::_Exit(1);
            }
            raise(SIGTERM);
            raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace lumivar
