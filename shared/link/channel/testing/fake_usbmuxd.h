// FakeUsbmuxd: a stand-in for the usbmuxd daemon behind the link's Usbmuxd interface, for channel
// tests that need what the simulator's daemon does not do: one UDID attached twice, a connect
// held open while the test looks. Connecting to a phone opens a loopback TCP connection to the
// port routed for its UDID (a FakePhone's); a UDID with no route refuses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/loopback_socket.h"
#include "shared/link/channel/internal/usbmuxd.h"
#include "shared/link/channel/testing/gate.h"

namespace lumivar::testing {

class FakeUsbmuxd final : public Usbmuxd {
  public:
    // Before the channel connects: a phone attached at start, listed and reported on subscribe.
    void attachAtStart(uint32_t handle, const std::string& udid) {
        std::lock_guard lock(mutex_);
        attached_.push_back({handle, udid});
        handles_[handle] = udid;
    }
    // Connecting to udid reaches 127.0.0.1:port.
    void route(const std::string& udid, uint16_t port) {
        std::lock_guard lock(mutex_);
        routes_[udid] = port;
    }
    // While held, connects wait (after being counted).
    void holdConnects() { connects_.close(); }
    void releaseConnects() { connects_.open(); }

    // Events, from the test's thread.
    void attach(uint32_t handle, const std::string& udid) { report(true, {handle, udid}); }
    void detach(uint32_t handle, const std::string& udid) { report(false, {handle, udid}); }

    // Connect calls made for udid so far (including one waiting).
    [[nodiscard]] size_t connects(const std::string& udid) {
        std::lock_guard lock(mutex_);
        return connectCounts_[udid];
    }
    [[nodiscard]] bool waitForConnects(const std::string& udid, size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return connectCounts_[udid] >= count; });
    }

    bool subscribe(EventHandler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        for (const auto& device : attached_) {
            handler_(true, device);
        }
        return true;
    }
    void unsubscribe() override {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    std::optional<std::vector<UsbmuxdDevice>> listDevices() override {
        std::lock_guard lock(mutex_);
        return attached_;
    }
    std::optional<int> connect(uint32_t handle, uint16_t) override {
        std::optional<uint16_t> port;
        {
            std::lock_guard lock(mutex_);
            const std::string udid = handles_.contains(handle) ? handles_[handle] : std::string();
            ++connectCounts_[udid];
            changed_.notify_all();
        }
        connects_.pass();
        {
            std::lock_guard lock(mutex_);
            if (const auto found = routes_.find(handles_[handle]); found != routes_.end()) {
                port = found->second;
            }
        }
        return port ? connectTo(*port) : std::nullopt;
    }
    void disconnect(int fd) override { LoopbackSocket(fd).close(); }
    std::string daemonAddress() const override { return "the test's stand-in"; }

  private:
    void report(bool attached, const UsbmuxdDevice& device) {
        std::lock_guard lock(mutex_);
        if (attached) {
            handles_[device.handle] = device.udid;
        }
        if (handler_) {
            handler_(attached, device);
        }
    }

    // The connection handed to the link, which gives it back through disconnect.
    static std::optional<int> connectTo(uint16_t port) {
        LoopbackSocket socket = LoopbackSocket::connect(port, std::chrono::seconds(10));
        if (!socket.isOpen()) {
            return std::nullopt;
        }
        return socket.release();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UsbmuxdDevice> attached_;      // at start
    std::map<uint32_t, std::string> handles_;  // every attachment seen
    std::map<std::string, uint16_t> routes_;
    std::map<std::string, size_t> connectCounts_;
    EventHandler handler_;
    Gate connects_;
};

}  // namespace lumivar::testing
