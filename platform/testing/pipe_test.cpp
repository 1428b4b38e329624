/*
 * Sends bytes through a real pipe, then closes one end of each of two pipes and checks what the
 * other end reports.
 */
#include "platform/testing/pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lumivar::testing {
namespace {

TEST(Pipe, BytesWrittenComeOutAndClosingEitherEndIsSeenAtTheOther) {
    Pipe pipe;
    ASSERT_EQ(write(pipe.writeEnd(), "abc", 3), 3);
    // Three bytes read into four zeroed ones leave a terminator for the string comparison.
    char received[4] = {};
    ASSERT_EQ(read(pipe.readEnd(), received, sizeof received), 3);
    EXPECT_STREQ(received, "abc");

    pipe.closeWriteEnd();
    EXPECT_EQ(pipe.writeEnd(), -1);
    EXPECT_EQ(read(pipe.readEnd(), received, sizeof received), 0);  // the end of the data

    Pipe other;
    other.closeReadEnd();
    EXPECT_EQ(other.readEnd(), -1);
    // Ignored here because the default action of SIGPIPE would end the test process before write
    // could return EPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(other.writeEnd(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace lumivar::testing
