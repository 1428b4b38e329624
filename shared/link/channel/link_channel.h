// LinkChannel: the peer channel over real transports. Phones on USB are reached through usbmuxd
// (device id: the phone's UDID); phones on the network at configured host:port endpoints (device
// id: the endpoint text). One I/O thread per channel does all socket work; callbacks reach the
// delegate through the installed Dispatcher, or on the I/O thread when none is installed.
//
// Bounds: a received payload may be at most kMaxPayloadSize (64 MiB); a connection whose unsent
// data passes maxUnsentBytes (16 MiB by default) is ended, so a phone that stops reading cannot
// make us hold more. Either ends only that connection, reported as a disconnect and one log line.
// Connections to network phones have TCP keepalive on (kPhoneKeepalive), so that a phone that
// vanishes without closing is noticed. Unreachable or refusing phones, and phones whose
// connection ends, are retried with a backoff from 100 ms doubling up to 1 s (up to 30 s after
// a protocol error), which starts again from 100 ms only once a connection has proved healthy by
// lasting 3 s; a failure that repeats is logged once. Frames of types its owner did not name in
// LinkChannelConfig::delivered, or above their type's bound, are dropped as they arrive. While a
// dispatcher's thread is behind, what waits for it is bounded per phone: of each newest-only type
// (the phone's settings, state, applications and client messages) only the newest waits; of its
// video at most 3 frames and 16 MiB, the oldest waiting one dropped for a newer one (counted in
// videoFramesDropped).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/tcp_keepalive.h"
#include "shared/link/channel/delivered_types.h"
#include "shared/link/channel/peer_channel.h"
#include "shared/link/channel/peer_endpoints.h"

namespace lumivar {

inline constexpr size_t kMaxUnsentBytes = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kHandshakeLimit{1000};
// Connections to network phones are probed after 5 s of silence, every 2 s, and end after 3
// unanswered probes (or 11 s of sent data unacknowledged): a phone that vanishes without closing
// is noticed within 11 s.
inline constexpr TcpKeepalive kPhoneKeepalive{std::chrono::seconds(5), std::chrono::seconds(2), 3};

class Usbmuxd;  // shared/link/channel/internal/usbmuxd.h

struct LinkChannelConfig {
    // Network phones; endpoints with equal text are connected once.
    std::vector<PeerEndpoint> endpoints;
    // Network phones that come and go while the channel runs (the browser phones' endpoint file):
    // asked at connect, with the endpoints above, and again every watchInterval on the I/O
    // thread; an endpoint new to it is connected to, one it no longer lists is no longer retried
    // (a connection it has ends as the phone ends it). None: the endpoints above only.
    std::function<std::vector<PeerEndpoint>()> watchedEndpoints;
    std::chrono::milliseconds watchInterval{1000};
    // Follow phones attached through usbmuxd.
    bool useUsbmuxd = true;
    size_t maxUnsentBytes = kMaxUnsentBytes;
    // The handshake is complete once the first attempt on every configured endpoint and on every
    // phone attached at start has ended, and at the latest this long after connect().
    std::chrono::milliseconds handshakeLimit = kHandshakeLimit;
    // The usbmuxd daemon's client; null for libusbmuxd. Tests put a stand-in here.
    std::shared_ptr<Usbmuxd> usbmuxd;
    // The received messages its delegate reads; none by default. PhoneLink gives the phone's
    // (phoneMessageTypes()).
    DeliveredTypes delivered;

    // The process's configuration: endpoints from LUMIVAR_PEERS or the peers file
    // (listedPeerEndpoints), the browser phones' endpoint file watched, usbmuxd on; no delivered
    // types, which its owner gives.
    [[nodiscard]] static LinkChannelConfig fromEnvironment();
};

class LinkChannel final : public PeerChannel {
  public:
    // Starts the I/O thread; nothing connects before connect().
    explicit LinkChannel(LinkChannelConfig config);
    // Stops and joins the I/O thread; no callback is made once it returns (one in progress on
    // another thread is waited for).
    ~LinkChannel() override;
    LinkChannel(const LinkChannel&) = delete;
    LinkChannel& operator=(const LinkChannel&) = delete;

    // Where callbacks go from now on; nullptr for the I/O thread. Install it before connect().
    void setDispatcher(std::shared_ptr<Dispatcher> dispatcher);

    void setDelegate(PeerChannelDelegate* delegate) override;
    // Connects to the configured phones; the port is the one the phones listen on through
    // usbmuxd (network endpoints carry their own). Later calls do nothing.
    void connect(uint16_t port) override;
    // From any thread. A payload above kMaxPayloadSize is dropped with a log line.
    void sendPayload(std::string payload, uint32_t type, const std::string& deviceId) override;
    // Posted work, like the callbacks, never runs once the channel is being destroyed.
    [[nodiscard]] bool post(std::function<void()> work) override;
    [[nodiscard]] bool isDeliveryThread() const override;

    // Video frames dropped so far because the dispatcher's thread was behind. Any thread.
    [[nodiscard]] uint64_t videoFramesDropped() const;

    // For the process-wide instance at exit: stops the I/O thread (joining it unless called on
    // it) without destroying anything it may still touch. No callback or posted work runs after
    // it, and post() returns false.
    void stopForExit();
    // Ends every connection (the phones see it end) and stops the I/O thread and the transports
    // for good, as destruction does, but leaves the channel for code that may still reach it:
    // posted work no longer runs and nothing is sent. Waits for a callback in progress on the
    // I/O thread. Later calls, and destruction, do nothing more.
    void stop();

  private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace lumivar
