// A stand-in for the usbmuxd daemon on a UNIX socket, so that the computer's USB path runs
// through the real libusbmuxd (USBMUXD_SOCKET_ADDRESS=UNIX:path) against simulated phones. It
// answers Listen (then reports phones attaching and detaching), ListDevices and Connect, after
// which the socket carries the raw stream to the phone. Runs on the network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "platform/system/expected.h"
#include "tools/phone/model/phone.h"
#include "tools/phone/usbmuxd_packet.h"

namespace lumivar::phone {

class UsbmuxdDaemon {
  public:
    // phonePort: the only port the phones listen on; other ports are refused.
    UsbmuxdDaemon(asio::io_context& context, std::string socketPath, uint16_t phonePort);
    // Removes the socket file it made.
    ~UsbmuxdDaemon();
    UsbmuxdDaemon(const UsbmuxdDaemon&) = delete;
    UsbmuxdDaemon& operator=(const UsbmuxdDaemon&) = delete;

    // Binds and starts accepting. A socket file left by an earlier run that nobody answers on
    // is replaced; any other existing file is an error.
    [[nodiscard]] Expected<void> listen();

    // The phone starts detached; the daemon does not own it.
    void addPhone(Phone& phone);
    // False for an unknown UDID or one already in that state.
    [[nodiscard]] bool attach(const std::string& udid);
    [[nodiscard]] bool detach(const std::string& udid);

    struct PhoneStatus {
        std::string udid;
        uint32_t deviceId = 0;  // 0 while detached
    };
    [[nodiscard]] std::vector<PhoneStatus> phones() const;

    class Session;

  private:
    friend class Session;
    struct UsbPhone {
        Phone* phone = nullptr;
        uint32_t deviceId = 0;
    };

    void acceptNext();
    void handle(const std::shared_ptr<Session>& session, uint32_t tag, plist_t request);
    void connect(const std::shared_ptr<Session>& session, uint32_t tag, plist_t request);
    void broadcast(const Plist& event);
    [[nodiscard]] Plist deviceRecord(const UsbPhone& phone) const;
    [[nodiscard]] Plist attachedEvent(const UsbPhone& phone) const;
    [[nodiscard]] Plist deviceList() const;

    asio::io_context& context_;
    const std::string socketPath_;
    const uint16_t phonePort_;
    asio::local::stream_protocol::acceptor acceptor_;
    bool madeSocketFile_ = false;
    std::map<std::string, UsbPhone> phones_;  // by UDID
    uint32_t lastDeviceId_ = 0;
    std::set<std::shared_ptr<Session>> sessions_;
};

}  // namespace lumivar::phone
