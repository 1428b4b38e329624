/*
 * Checks through systemLog itself where a line goes: to standard error when the socket named in
 * the environment does not exist, to the socket when one is bound there. Each child process sets
 * the variable before it logs, because the writer reads it once, at the first line. EXPECT_EXIT
 * then compares the child's exit code and its standard error.
 */
#include "platform/system/system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/testing/scoped_environment.h"
#include "platform/testing/temporary_folder.h"

namespace lumivar {
namespace {

// The route is chosen at the process's first line, so each case runs in a process of its own.
TEST(SystemLogDeathTest, WithoutASystemLogEachLineGoesToStandardErrorWithWhoAndLevel) {
    // In this style the child starts the test program afresh, so no line logged earlier in the
    // parent can have fixed the writer's settings.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::ScopedEnvironment environment;
            environment.set("LUMIVAR_SYSTEM_LOG_SOCKET", "/nonexistent/lumivar-log");
            systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "link",
                      "ignoring peer entry \"nonsense\"");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string(program_invocation_short_name) + R"(\[[0-9]+:[0-9]+\] )" +
            R"(com\.Quellbrook\.Lumivar \[link\] error: ignoring peer entry "nonsense")");
}

// The pattern "^$" asks for an empty standard error, which rules out a line sent both ways.
TEST(SystemLogDeathTest, WithASystemLogLinesGoThereAndNotToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testing::TemporaryFolder folder("lumivar-system-log");
    const std::string path = (folder / "log").string();
    EXPECT_EXIT(
        {
            const int reader = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ::unlink(path.c_str());
            if (::bind(reader, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                // Code 2 means the socket could not be bound, 3 that the expected datagram did not
                // arrive.
                std::_Exit(2);
            }
            testing::ScopedEnvironment environment;
            environment.set("LUMIVAR_SYSTEM_LOG_SOCKET", path);
            systemLog(LogLevel::info, "com.Quellbrook.Lumivar", "plugin", "started");
            char datagram[512] = {};
            const ssize_t n = ::recv(reader, datagram, sizeof datagram - 1, MSG_DONTWAIT);
            ::unlink(path.c_str());
            const bool arrived = n > 0 && std::string(datagram).ends_with(
                                              "]: com.Quellbrook.Lumivar [plugin] started");
            std::_Exit(arrived ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace lumivar
