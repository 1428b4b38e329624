// UsbTransport: phones attached through usbmuxd (device id: the phone's UDID). It lists the
// phones attached at start and follows attach and detach events; a phone is connected to on the
// channel's port while it is attached, and retried with a backoff while it refuses or its
// connection ends. One phone may be attached more than once under its UDID (usbmuxd gives each
// attachment a handle): it has one connection, made through its first attachment, and is gone
// only when its last attachment is. The blocking daemon calls run on a worker thread of the
// transport's; everything else on the I/O thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/link/channel/internal/retry_backoff.h"
#include "shared/link/channel/internal/transport.h"
#include "shared/link/channel/internal/usbmuxd.h"

namespace lumivar {

class UsbTransport final : public Transport, public std::enable_shared_from_this<UsbTransport> {
  public:
    // Made with std::make_shared: threads of the daemon's and the worker reach it weakly.
    UsbTransport(asio::io_context& io, std::shared_ptr<Usbmuxd> usbmuxd, TransportHost& host);

    void start(uint16_t port) override;
    // Unsubscribes and joins the worker; waits for at most the one daemon call in progress.
    void stop() override;

  private:
    struct Phone {
        Phone(asio::io_context& io, std::string udidValue)
            : udid(std::move(udidValue)), timer(io) {}
        std::string udid;
        std::vector<uint32_t> handles;  // its attachments, oldest first; the first is used
        asio::steady_timer timer;
        RetryBackoff backoff;
        bool busy = false;      // a connect is running or waiting for its retry
        bool reachable = true;  // for logging only the changes
    };

    void listed(bool subscribed, const std::optional<std::vector<UsbmuxdDevice>>& devices);
    void attached(const UsbmuxdDevice& device);
    void detached(uint32_t handle);
    void attempt(const std::shared_ptr<Phone>& phone);
    void connectEnded(const std::shared_ptr<Phone>& phone, uint32_t handle, std::optional<int> fd);
    void connected(const std::shared_ptr<Phone>& phone, int fd);
    void retry(const std::shared_ptr<Phone>& phone);
    // The phone is still the one known under its UDID.
    [[nodiscard]] bool isKnown(const std::shared_ptr<Phone>& phone) const;
    // ... and still attached through handle.
    [[nodiscard]] bool isAttachedThrough(const std::shared_ptr<Phone>& phone,
                                         uint32_t handle) const;

    asio::io_context& io_;
    const std::shared_ptr<Usbmuxd> usbmuxd_;
    TransportHost& host_;
    // The blocking daemon calls, one at a time.
    asio::thread_pool worker_{1};
    std::atomic<bool> stopped_ = false;

    // I/O thread only.
    uint16_t port_ = 0;
    std::map<std::string, std::shared_ptr<Phone>> phones_;  // by UDID
    std::map<uint32_t, std::string> handles_;               // attachment to UDID
};

}  // namespace lumivar
