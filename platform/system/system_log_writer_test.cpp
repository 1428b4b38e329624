/*
 * Drives SystemLogWriter with a socket and a console file in a temporary folder, so that both
 * places a line can go are open to inspection. A case gets its writer from the fixture, writes
 * lines, then reads the socket with receive and the console with consoleLines to see which side
 * each line took. The writer chooses its route at its first line, so a case that wants the socket
 * binds it before writing. The last case uses a pipe without a reader as its console and runs in a
 * child process.
 */
#include "platform/system/internal/system_log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temporary_folder.h"

namespace lumivar::platform {
namespace {

namespace fs = std::filesystem;

// A socket of the given type bound at path: a stand-in for the system log's reader.
int bindSocket(const fs::path& path, int type) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A stream socket must also listen before the writer can connect to it; a datagram socket can
    // be connected to as soon as it is bound.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 4) != 0)) {
        ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
    }
    return fd;
}

// The next datagram, or nothing within a moment.
std::optional<std::string> receive(int fd) {
    // The wait ends after 200 ms, which is how the cases recognise a socket with nothing in it. On
    // a stream the result is whatever bytes are there, perhaps part of a line or more than one,
    // and an empty string once the other side has closed.
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) != 1) {
        return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? std::nullopt : std::optional(std::string(buffer, static_cast<size_t>(n)));
}

std::string pid() {
    return std::to_string(::getpid());
}

// The syslog() form: priority, "Mmm dd hh:mm:ss", program[pid]: and the text.
std::regex socketLine(int priority, const std::string& text) {
    // The text is itself a pattern, so callers escape its dots and brackets. The day is padded
    // with a space, as in "May  1", hence the space in [ 1-3].
    return std::regex("<" + std::to_string(priority) +
                      R"(>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] )" +
                      program_invocation_short_name + R"(\[)" + pid() + R"(\]: )" + text);
}

// Each case has a folder, a console file and sockets of its own. TearDown closes the descriptors
// before folder_ goes with the fixture.
class SystemLogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A file, not a pipe: it takes every line however many a test writes.
        const fs::path console = folder_ / "console";
        console_[1] = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Opened a second time rather than duplicated, so that reading has an offset of its own
        // and does not move with the writer's appends.
        console_[0] = ::open(console.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(console_[0], 0);
        ASSERT_GE(console_[1], 0);
    }
    void TearDown() override {
        for (int fd : {console_[0], console_[1]}) {
            ::close(fd);
        }
        for (int fd : sockets_) {
            ::close(fd);
        }
    }

    // The socket stays in sockets_ for TearDown to close; the caller just borrows the number.
    int bound(int type = SOCK_DGRAM) {
        sockets_.push_back(bindSocket(socketPath(), type));
        return sockets_.back();
    }
    fs::path socketPath() const { return folder_ / "log"; }
    SystemLogWriter writer(const std::string& path, LogLevel consoleLevel = LogLevel::info) const {
        return SystemLogWriter(path, console_[1], consoleLevel);
    }

    // Everything written to the console so far, as lines.
    std::vector<std::string> consoleLines() {
        // The read offset stays where the last call ended, so a second call gives only the lines
        // added since.
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(console_[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    const testing::TemporaryFolder folder_{"lumivar-log"};
    int console_[2] = {-1, -1};  // read end, write end
    std::vector<int> sockets_;
};

// None of these paths takes a connection, so the first line settles on the console and the second
// follows it. The long path, over 200 characters against the 108 bytes Linux has for one, and the
// empty path are turned down before a socket is made.
TEST_F(SystemLogWriterTest, WithoutASocketThatTakesAConnectionLinesGoToTheConsole) {
    const struct Case {
        const char* name;
        std::function<std::string(const fs::path& folder)> make;  // gives the path
    } cases[] = {
        {"nothing at the path", [](const fs::path& f) { return (f / "none").string(); }},
        {"a regular file",
         [](const fs::path& f) {
             std::ofstream(f / "file") << "x";
             return (f / "file").string();
         }},
        {"a folder", [](const fs::path& f) { return f.string(); }},
        {"a socket file whose reader has gone",
         [](const fs::path& f) {
             ::close(bindSocket(f / "stale", SOCK_DGRAM));
             return (f / "stale").string();
         }},
        {"a path too long for a socket address",
         [](const fs::path& f) { return (f / std::string(200, 'x')).string(); }},
        {"no path", [](const fs::path&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer for each case, since a writer keeps the route it chose first.
        SystemLogWriter w = writer(c.make(folder_.path()));
        w.write(LogLevel::error, "com.Quellbrook.Lumivar", "link", "ignoring peer entry");
        w.write(LogLevel::info, "com.Quellbrook.Lumivar", "plugin", "started");
        const std::vector<std::string> lines = consoleLines();
        ASSERT_EQ(lines.size(), 2u);
        // Stops at the colon: the thread number after it is not compared, nor is the time in
        // front.
        const std::string who = std::string(program_invocation_short_name) + "[" + pid() + ":";
        EXPECT_NE(lines[0].find(who), std::string::npos) << lines[0];
        EXPECT_TRUE(
            lines[0].ends_with("] com.Quellbrook.Lumivar [link] error: ignoring peer entry"))
            << lines[0];
        EXPECT_TRUE(lines[1].ends_with("] com.Quellbrook.Lumivar [plugin] info: started"))
            << lines[1];
    }
}

// Debug lines (one per call into the plug-in) stay off the console unless asked for; the socket
// takes every level.
TEST_F(SystemLogWriterTest, TheConsoleTakesDebugLinesOnlyWhenAskedTo) {
    for (const LogLevel consoleLevel : {LogLevel::info, LogLevel::debug}) {
        SCOPED_TRACE(consoleLevel == LogLevel::info ? "info and above" : "debug too");
        SystemLogWriter w = writer((folder_ / "none").string(), consoleLevel);
        w.write(LogLevel::debug, "com.Quellbrook.Lumivar", "plugin", "DeviceStartStream");
        w.write(LogLevel::info, "com.Quellbrook.Lumivar", "link", "phone connected");
        const auto lines = consoleLines();
        // The writer drops a console line whose level is below consoleLevel, so "info" leaves one
        // line and "debug" both. The info line comes last either way.
        ASSERT_EQ(lines.size(), consoleLevel == LogLevel::debug ? 2u : 1u);
        EXPECT_TRUE(lines.back().ends_with("info: phone connected")) << lines.back();
    }
}

TEST_F(SystemLogWriterTest, ASocketGetsEachLineInTheSystemLogsFormAndTheConsoleNothing) {
    const int reader = bound();
    SystemLogWriter w = writer(socketPath());
    // Debug, info and error have the severities 7, 6 and 3; joined with 8 they give 15, 14 and 11.
    // The writer's console level is info here, yet the debug line must arrive, as that limit does
    // not apply to the socket.
    const struct Case {
        LogLevel level;
        int priority;  // LOG_USER (8) and the severity
    } cases[] = {{LogLevel::debug, 15}, {LogLevel::info, 14}, {LogLevel::error, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        w.write(c.level, "com.Quellbrook.Lumivar", "link", "phone a:1 connected");
        const auto datagram = receive(reader);
        ASSERT_TRUE(datagram);
        EXPECT_TRUE(std::regex_match(
            *datagram,
            socketLine(c.priority, R"(com\.Quellbrook\.Lumivar \[link\] phone a:1 connected)")))
            << *datagram;
    }
    EXPECT_TRUE(consoleLines().empty());
}

// The writer tries a datagram socket first. Connecting that to a stream listener fails with
// EPROTOTYPE, the one error after which it goes on to a stream socket.
TEST_F(SystemLogWriterTest, AStreamSocketGetsEachLineEndedByANulByte) {
    const int listener = bound(SOCK_STREAM);
    SystemLogWriter w = writer(socketPath());
    // Both lines are sent before accept is called: a connection waiting in the listen queue
    // already takes data.
    w.write(LogLevel::info, "s", "c", "one");
    w.write(LogLevel::info, "s", "c", "two");
    pollfd waiting = {listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 1000), 1) << "the writer did not connect";
    const int reader = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(reader, 0);
    sockets_.push_back(reader);
    std::string received;
    // A stream keeps no borders between messages, so chunks are gathered until both closing NUL
    // bytes are in.
    while (std::count(received.begin(), received.end(), '\0') < 2) {
        const auto chunk = receive(reader);
        ASSERT_TRUE(chunk && !chunk->empty()) << received;
        received += *chunk;
    }
    const size_t end = received.find('\0');
    EXPECT_TRUE(std::regex_match(received.substr(0, end), socketLine(14, R"(s \[c\] one)")));
    // Takes what lies between the first NUL and the closing one. With "one\0two\0", end is 3 and
    // the size 8, so substr(4, 3) gives "two".
    EXPECT_TRUE(std::regex_match(received.substr(end + 1, received.size() - end - 2),
                                 socketLine(14, R"(s \[c\] two)")))
        << received;
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(SystemLogWriterTest, LineEndsInsideALineBecomeSpacesOnEitherRoute) {
    const int reader = bound();
    SystemLogWriter toSocket = writer(socketPath());
    // Each line end becomes a space of its own and nothing is trimmed, so "second\r\n" ends in two
    // spaces and "cat\r" becomes "cat ".
    toSocket.write(LogLevel::info, "sub\nsystem", "cat\r", "first\nsecond\r\n");
    const auto datagram = receive(reader);
    ASSERT_TRUE(datagram);
    EXPECT_TRUE(datagram->ends_with("]: sub system [cat ] first second  ")) << *datagram;

    SystemLogWriter toConsole = writer((folder_ / "none").string());
    toConsole.write(LogLevel::info, "s", "c", "first\nsecond");
    const auto lines = consoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] s [c] info: first second")) << lines[0];
}

TEST_F(SystemLogWriterTest, WhileTheReaderIsGoneLinesGoToTheConsoleAndAfterwardsBackToIt) {
    int reader = bound();
    SystemLogWriter w = writer(socketPath());
    w.write(LogLevel::info, "s", "c", "one");
    ASSERT_TRUE(receive(reader));

    ::close(reader);
    // The reader is closed already; left in the list, its number would be closed again in
    // TearDown, when it may stand for another descriptor. The socket file goes too, because bind
    // refuses a name that exists.
    sockets_.clear();
    fs::remove(socketPath());
    // The send finds the reader gone, so the writer closes its socket and tries once to connect
    // again. That fails as well, and this line goes to the console, but the route stays with the
    // socket.
    w.write(LogLevel::info, "s", "c", "two");
    const auto lines = consoleLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] s [c] info: two")) << lines[0];

    reader = bound();  // the system log restarted
    // The writer has no open socket now, so it connects to the new reader before it sends.
    w.write(LogLevel::info, "s", "c", "three");
    const auto datagram = receive(reader);
    ASSERT_TRUE(datagram);
    EXPECT_TRUE(datagram->ends_with("]: s [c] three")) << *datagram;
    EXPECT_TRUE(consoleLines().empty());
}

TEST_F(SystemLogWriterTest, TheRouteIsChosenOnceAtTheFirstLine) {
    // Building the writer connects nothing. The first write finds no socket and fixes the console
    // route for good, unlike a writer that has once been connected, which tries again.
    SystemLogWriter w = writer(socketPath());
    w.write(LogLevel::info, "s", "c", "before");
    const int reader = bound();  // a socket that appears later is not looked for
    w.write(LogLevel::info, "s", "c", "after");
    EXPECT_EQ(consoleLines().size(), 2u);
    EXPECT_FALSE(receive(reader));
}

// The writer's socket is non-blocking, so a full queue makes the send fail at once. That does not
// count as a reader gone: the socket stays open, and the line at hand goes to the console.
TEST_F(SystemLogWriterTest, LinesASocketCannotTakeNowGoToTheConsole) {
    const int reader = bound();  // never read while the lines are written
    SystemLogWriter w = writer(socketPath());
    constexpr int kLines = 1000;  // a megabyte: far more than a datagram socket queues
    for (int i = 0; i < kLines; ++i) {
        w.write(LogLevel::info, "s", "c", std::to_string(i) + std::string(1000, '.'));
    }
    int received = 0;
    // One datagram is one line, so counting datagrams counts lines; the loop ends after 200 ms
    // without one.
    while (receive(reader)) {
        ++received;
    }
    const size_t onConsole = consoleLines().size();
    EXPECT_GT(received, 0);
    EXPECT_GT(onConsole, 0u);
    // The two counts must add up to 1000: a line lost, or delivered on both sides, would change
    // the sum.
    EXPECT_EQ(static_cast<size_t>(received) + onConsole, static_cast<size_t>(kLines));
}

TEST_F(SystemLogWriterTest, LinesOfSeveralThreadsStayWholeOnTheConsole) {
    SystemLogWriter w = writer((folder_ / "none").string());
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&w, t] {
            for (int i = 0; i < kLines; ++i) {
                w.write(LogLevel::info, "s", "c", std::string(100, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = consoleLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // The last character tells which thread wrote the line, and the whole ending is rebuilt from
    // it, so a letter from another thread among the 100 would show.
    for (const std::string& line : lines) {
        const char c = line.back();
        EXPECT_TRUE(line.ends_with("] s [c] info: " + std::string(100, c))) << line;
    }
}

// The empty path sends the line to the console, a pipe whose read end is closed. With SIGPIPE at
// its default, a plain write there would kill the child, and the case would fail for want of exit
// code 0.
TEST(SystemLogWriterDeathTest, AConsoleWithoutReaderDoesNotEndTheProcess) {
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            int console[2];
            if (::pipe(console) != 0) {
                std::_Exit(2);
            }
            ::close(console[0]);
            SystemLogWriter w("", console[1]);
            w.write(LogLevel::error, "s", "c", "nobody reads this");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumivar::platform
