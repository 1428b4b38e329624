#include "platform/system/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/testing/pipe.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

std::string readToEnd(int fd) {
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// Standard output belongs to the whole process, so the case runs in a child, with its standard
// output on a pipe; what it prints is matched on its standard error.
TEST(StandardStreams, StandardOutputSetAsideTakesTheStreamAndPrintingGoesToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::Pipe stream;
            if (dup2(stream.writeEnd(), STDOUT_FILENO) < 0) {
                std::exit(2);
            }
            std::optional<FileDescriptor> aside = setStandardOutputAside();
            if (!aside) {
                std::exit(3);
            }
            const bool apart =
                aside->get() > STDERR_FILENO && (fcntl(aside->get(), F_GETFD) & FD_CLOEXEC) != 0;
            const std::string video("\0\0\0\1 video", 10);
            const auto written = writeAll(
                aside->get(), {reinterpret_cast<const uint8_t*>(video.data()), video.size()});
            std::printf("printed after the switch\n");
            std::fflush(stdout);
            aside.reset();
            stream.closeWriteEnd();
            const bool onlyVideo = readToEnd(stream.readEnd()) == video;
            std::exit(apart && !written && onlyVideo ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "printed after the switch");
}

TEST(StandardStreams, OnlyATerminalIsATerminal) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(file);
    EXPECT_FALSE(isTerminal(file.get()));
    EXPECT_FALSE(isTerminal(nullptr));

    const int primary = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0) {
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> terminal(std::fopen(ptsname(primary), "w"),
                                                         &std::fclose);
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(isTerminal(terminal.get()));
    close(primary);
}

// Standard input is swapped for a pipe while the case runs.
class StandardInput : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = dup(STDIN_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_GE(dup2(input_.readEnd(), STDIN_FILENO), 0);
    }
    void TearDown() override {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    void send(const std::string& text) {
        ASSERT_EQ(write(input_.writeEnd(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }
    void endInput() { input_.closeWriteEnd(); }

    testing::Pipe input_;
    int saved_ = -1;
};

TEST_F(StandardInput, GivesWhatCameNothingInTimeAndTheEnd) {
    EXPECT_EQ(readStandardInput(10ms), std::optional<std::string>(""));
    send("quit\nstat");
    EXPECT_EQ(readStandardInput(10s), std::optional<std::string>("quit\nstat"));
    EXPECT_EQ(readStandardInput(0ms), std::optional<std::string>(""));
    send(std::string(5000, 'a'));
    EXPECT_EQ(readStandardInput(10s), std::optional<std::string>(std::string(4096, 'a')));
    EXPECT_EQ(readStandardInput(10s), std::optional<std::string>(std::string(904, 'a')));
    endInput();
    EXPECT_EQ(readStandardInput(10s), std::nullopt);
}

}  // namespace
}  // namespace lumivar
