/*
 * Checks where status lines end up: on standard output by default, in a route set with
 * setStatusLineRoute, or in a StatusLineCapture. Cases about standard output put a
 * StandardOutputPipe in its place and read back what arrived; the others read a capture's lines or
 * a container or counter that a route fills. The route is shared by the whole process, so a case
 * that changes it puts the earlier one or standard output back before it ends. The last case
 * breaks standard output, and does so in child processes.
 */
#include "platform/system/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumivar {
namespace {

using namespace std::chrono_literals;

// Standard output moved into a pipe for as long as it lives, to see what reached it.
class StandardOutputPipe {
  public:
    StandardOutputPipe() {
        // Text still buffered belongs to the old destination; without this flush it would turn up
        // in the pipe and spoil the first comparison.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        // Non-blocking, so that written() stops at an empty pipe instead of waiting for a line
        // that never comes.
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0 || ::dup2(pipe_[1], STDOUT_FILENO) < 0) {
            ADD_FAILURE() << "cannot move standard output";
        }
    }
    ~StandardOutputPipe() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        for (int fd : {saved_, pipe_[0], pipe_[1]}) {
            ::close(fd);
        }
    }
    // Reading a pipe removes the bytes, so each call gives just what arrived since the one before.
    // The loop ends when read returns -1 on the empty pipe.
    std::string written() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
};

// Text after the last line feed is left out: "a\nb\n" gives "a" and "b", but "a\nb" gives "a"
// alone.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(StatusLine, ByDefaultEachLineGoesToStandardOutputAtOnce) {
    StandardOutputPipe out;
    printStatusLine("handshake completed");
    EXPECT_EQ(out.written(), "handshake completed\n");  // flushed, nobody had to
    printStatusLine("Start");
    EXPECT_EQ(out.written(), "Start\n");
}

// One line end, "\n" or "\r\n", comes off the tail, and each "\n" or "\r" still left becomes '?'.
// So "a\n\n" loses its second line feed and shows the first as "a?". Empty text still counts as
// one line.
TEST(StatusLine, OneCallIsOneLine) {
    const struct Case {
        const char* name;
        std::string given;
        std::string line;
    } cases[] = {
        {"plain", "Connected a:1: true", "Connected a:1: true"},
        {"empty", "", ""},
        {"its line end is dropped", "Start\n", "Start"},
        {"and a CRLF one", "Start\r\n", "Start"},
        {"line ends inside stay inside", "a\nb\rc", "a?b?c"},
        {"only the last line end is dropped", "a\n\n", "a?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLineCapture capture;
        printStatusLine(c.given);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
    }
}

// Setting a route and discarding lines both hand back the route they displace. An empty one stands
// for standard output, hence the EXPECT_FALSE at first and the setStatusLineRoute({}) at the end.
TEST(StatusLine, ARouteTakesTheLinesUntilAnotherReplacesIt) {
    StandardOutputPipe out;
    std::vector<std::string> routed;
    EXPECT_FALSE(setStatusLineRoute([&](std::string_view line) { routed.emplace_back(line); }))
        << "standard output was the route before";
    printStatusLine("Start");
    printStatusLine("Settings changed");
    EXPECT_EQ(routed, (std::vector<std::string>{"Start", "Settings changed"}));
    EXPECT_EQ(out.written(), "");

    const StatusLineRoute replaced = discardStatusLines();
    ASSERT_TRUE(replaced);
    printStatusLine("nowhere");
    EXPECT_EQ(routed.size(), 2u);
    EXPECT_EQ(out.written(), "");

    replaced("handed back");  // the route given back is the one set before
    EXPECT_EQ(routed.back(), "handed back");

    EXPECT_TRUE(setStatusLineRoute({})) << "the discarding route was set";
    printStatusLine("back on standard output");
    EXPECT_EQ(out.written(), "back on standard output\n");
}

TEST(StatusLine, CapturesNestAndGiveTheRouteBack) {
    std::vector<std::string> routed;
    setStatusLineRoute([&](std::string_view line) { routed.emplace_back(line); });
    {
        StatusLineCapture outer;
        printStatusLine("one");
        {
            StatusLineCapture inner;
            printStatusLine("two");
            EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
        }
        printStatusLine("three");
        EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three"}));
    }
    printStatusLine("four");
    EXPECT_EQ(routed, std::vector<std::string>{"four"});
    // The route refers to routed, so it has to be taken out before that vector goes away.
    setStatusLineRoute({});
}

TEST(StatusLine, ARouteThatThrowsCostsOnlyItsLine) {
    StatusLineCapture capture;
    int calls = 0;
    // The throwing route displaces the capture's own; setting saved again is what lets "kept"
    // reach the capture.
    const StatusLineRoute saved = setStatusLineRoute([&](std::string_view) {
        ++calls;
        throw std::runtime_error("the host's output failed");
    });
    printStatusLine("lost");
    printStatusLine("lost too");
    EXPECT_EQ(calls, 2);
    setStatusLineRoute(saved);
    printStatusLine("kept");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"kept"});
}

// Each thread prints 16 copies of its own letter, so a line mixed from two threads shows as
// unequal characters or a wrong length. The order of the threads' lines is left open.
TEST(StatusLineThreads, LinesOfSeveralThreadsStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    const auto printAll = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    printStatusLine(std::string(16, static_cast<char>('a' + t)));
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    };
    const auto expectWhole = [](const std::vector<std::string>& lines) {
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        for (const std::string& line : lines) {
            EXPECT_EQ(line, std::string(16, line.front()));
        }
    };
    {
        SCOPED_TRACE("captured");
        StatusLineCapture capture;
        printAll();
        expectWhole(capture.lines());
    }
    {
        SCOPED_TRACE("on standard output");
        StandardOutputPipe out;
        printAll();
        // 800 lines of 17 bytes make 13600 bytes, well within the usual 64 KiB of a Linux pipe, so
        // nothing need be read while the threads print.
        expectWhole(linesOf(out.written()));
    }
}

TEST(StatusLineThreads, AReplacedRouteIsNotCalledOnceTheReplacementHasReturned) {
    std::atomic<bool> printing{true};
    std::thread printer([&] {
        while (printing) {
            printStatusLine("Connected a:1: true");
        }
    });
    for (int round = 0; round < 20; ++round) {
        // The route holds a share of the counter, so even a late call would find it alive.
        auto calls = std::make_shared<std::atomic<int>>(0);
        setStatusLineRoute([calls](std::string_view) { ++*calls; });
        std::this_thread::sleep_for(1ms);
        discardStatusLines();
        // A call still running in the replaced route, or one that came later, would raise the
        // counter above this value during the next millisecond.
        const int afterSwap = calls->load();
        std::this_thread::sleep_for(1ms);
        EXPECT_EQ(calls->load(), afterSwap);
    }
    printing = false;
    printer.join();
    // Comes after the join, or the printer's remaining lines would flood the real standard output.
    setStatusLineRoute({});
}

// The plug-in prints inside other people's processes, which may leave SIGPIPE at its default.
TEST(StatusLineDeathTest, AStandardOutputThatTakesNothingDoesNotEndTheProcess) {
    const struct Case {
        const char* name;
        void (*breakStandardOutput)();
    } cases[] = {
        {"its reader has gone",
         [] {
             int ends[2];
             if (::pipe(ends) != 0) {
                 std::_Exit(2);
             }
             ::close(ends[0]);
             ::dup2(ends[1], STDOUT_FILENO);
         }},
        {"it is closed", [] { ::close(STDOUT_FILENO); }},
    };
    // The signal setting and the broken descriptor stay in the EXPECT_EXIT child. Death by SIGPIPE
    // would not count as an exit with code 0, and code 2 means the pipe could not be made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::signal(SIGPIPE, SIG_DFL);
                c.breakStandardOutput();
                printStatusLine("Start");
                printStatusLine("Settings changed");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace lumivar
