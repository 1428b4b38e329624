#include "platform/system/internal/system_log_writer.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/system/internal/console_line.h"

namespace lumivar::platform {

namespace {

int severity(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::error:
            return LOG_ERR;
    }
    return LOG_INFO;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::error:
            return "error";
    }
    return "info";
}

// "<14>May  1 12:34:56 program[pid]: ", the header syslog() puts in front of the text. Month
// names are English whatever the process's locale, as the system log expects.
std::string socketHeader(LogLevel level) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char header[160];
    std::snprintf(header, sizeof header,
                  "<%d>%s %2d %02d:%02d:%02d %s[%ld]: ", LOG_USER | severity(level),
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, program_invocation_short_name, static_cast<long>(::getpid()));
    return header;
}

// Errors after which the socket's reader may be back under the same name.
bool readerGone(int error) {
    return error == ECONNREFUSED || error == ENOTCONN || error == EPIPE || error == ECONNRESET;
}

// Line ends inside a message become spaces: one line per event, on either route.
std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

SystemLogWriter::SystemLogWriter(std::string socketPath, int fallbackFd, LogLevel consoleLevel)
    : socketPath_(std::move(socketPath)), fallbackFd_(fallbackFd), consoleLevel_(consoleLevel) {}

SystemLogWriter::~SystemLogWriter() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void SystemLogWriter::write(LogLevel level, std::string_view subsystem, std::string_view category,
                            std::string_view message) {
    const Line line{level, oneLine(subsystem) + " [" + oneLine(category) + "]", oneLine(message)};
    std::lock_guard lock(mutex_);
    if (route_ == Route::undecided) {
        route_ = connectSocket() ? Route::socket : Route::console;
    }
    if (route_ == Route::console || !sendOrReconnect(line)) {
        writeToConsole(line);
    }
}

// A datagram socket, as the system log's is; a stream socket where the reader wants one.
bool SystemLogWriter::connectSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        // Non-blocking: a reader that does not keep up must not stall the logging thread.
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            socket_ = fd;
            streamSocket_ = type == SOCK_STREAM;
            return true;
        }
        const int error = errno;
        ::close(fd);
        if (error != EPROTOTYPE) {
            return false;
        }
    }
    return false;
}

bool SystemLogWriter::sendToSocket(const Line& line) {
    if (socket_ < 0) {
        return false;
    }
    std::string message = socketHeader(line.level) + line.who + " " + line.message;
    if (streamSocket_) {
        message += '\0';
    }
    const ssize_t sent = ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(message.size())) {
        return true;
    }
    if (sent >= 0 || readerGone(errno)) {
        // A stream cut in the middle of a message is started afresh, so the next one is whole.
        ::close(socket_);
        socket_ = -1;
    }
    return false;
}

bool SystemLogWriter::sendOrReconnect(const Line& line) {
    if (sendToSocket(line)) {
        return true;
    }
    return socket_ < 0 && connectSocket() && sendToSocket(line);
}

void SystemLogWriter::writeToConsole(const Line& line) const {
    if (line.level < consoleLevel_) {
        return;
    }
    const std::string text =
        consolePrefix() + line.who + " " + levelName(line.level) + ": " + line.message + "\n";
    writeWhole(fallbackFd_, text);  // where the console takes nothing, nothing helps
}

}  // namespace lumivar::platform
