// SystemLogWriter: where the process's log lines go. To the system log's socket when, at the
// first line, it is a socket that takes a connection; to a console stream (standard error)
// otherwise, so that no line is lost on machines without a system log (containers, CI). The
// socket gets what the C library's syslog() would send: "<priority>Mmm dd hh:mm:ss
// program[pid]: text"; the console gets the console prefix, the text and the level in words.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/system_log.h"

namespace lumivar::platform {

class SystemLogWriter {
  public:
    // socketPath is looked at once, at the first line; fallbackFd stays the caller's. Lines below
    // consoleLevel are not written to the console: debug lines, one per call into a plug-in, would
    // fill the standard error of every application that loads it, where the system log keeps them
    // apart.
    SystemLogWriter(std::string socketPath, int fallbackFd, LogLevel consoleLevel = LogLevel::info);
    ~SystemLogWriter();
    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    // One line: "subsystem [category] message" to the socket, "<prefix>subsystem [category]
    // level: message" to the console; line ends inside become spaces. A line the socket
    // refuses (its reader gone and not back, or full) goes to the console. Safe from any thread.
    void write(LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message);

  private:
    enum class Route { undecided, socket, console };
    struct Line {
        LogLevel level;
        std::string who;  // "subsystem [category]"
        std::string message;
    };

    bool connectSocket();
    bool sendToSocket(const Line& line);
    bool sendOrReconnect(const Line& line);
    void writeToConsole(const Line& line) const;

    const std::string socketPath_;
    const int fallbackFd_;
    const LogLevel consoleLevel_;
    std::mutex mutex_;
    Route route_ = Route::undecided;
    int socket_ = -1;
    bool streamSocket_ = false;  // a stream socket's messages end in a NUL byte
};

}  // namespace lumivar::platform
