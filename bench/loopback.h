// Bare loopback TCP for the benchmarks: a listener on 127.0.0.1, a connecting socket, and
// blocking whole reads and writes. Nothing else runs on these sockets, so they also serve as
// the floor the frame path is measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumivar::bench {

// Owns one file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release();
    // Ends both directions, which wakes a thread blocked reading it.
    void shutdownBoth() const;

  private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a free port.
class LoopbackListener {
  public:
    // Empty when no socket could be bound.
    [[nodiscard]] static std::optional<LoopbackListener> open();

    [[nodiscard]] uint16_t port() const { return port_; }
    // Waits at most timeoutMs for a connection; an invalid descriptor when none came.
    [[nodiscard]] UniqueFd accept(int timeoutMs) const;

  private:
    LoopbackListener(UniqueFd fd, uint16_t port) : fd_(std::move(fd)), port_(port) {}
    UniqueFd fd_;
    uint16_t port_ = 0;
};

// A socket connected to 127.0.0.1:port; invalid on failure.
[[nodiscard]] UniqueFd connectLoopback(uint16_t port);

// Sends small writes at once rather than waiting to fill a segment, as a phone's sender does.
void disableNagle(int fd);

// Writes all of first and then all of second, in as few calls as the kernel allows.
[[nodiscard]] bool writeAll(int fd, std::span<const uint8_t> first,
                            std::span<const uint8_t> second = {});
// Reads exactly into.size() bytes; false at the end of the stream or on an error.
[[nodiscard]] bool readAll(int fd, std::span<uint8_t> into);

}  // namespace lumivar::bench
