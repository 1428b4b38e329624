// The simulator's record of what it received, for tests and for looking back at a session: one
// JSON object per line and message, with the time, the phone, the connection, the type, and the
// payload itself when it is JSON, else its size.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "platform/system/expected.h"

namespace lumivar::phone {

class MessageLog {
  public:
    // Why not, when the file cannot be opened for appending.
    [[nodiscard]] static Expected<std::unique_ptr<MessageLog>> open(const std::string& path);

    // Written and flushed at once, so a reader sees each line as soon as it is received.
    void record(const std::string& phone, uint64_t connection, uint32_t type,
                std::span<const uint8_t> payload);

  private:
    explicit MessageLog(std::ofstream file) : file_(std::move(file)) {}

    std::ofstream file_;
};

// One log line, without the newline; time is in seconds since the epoch.
[[nodiscard]] std::string formatLogLine(double time, const std::string& phone, uint64_t connection,
                                        uint32_t type, std::span<const uint8_t> payload);

}  // namespace lumivar::phone
