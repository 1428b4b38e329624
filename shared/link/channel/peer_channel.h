// The peer channel: typed messages between this process and each connected phone, over USB
// (usbmuxd) or the local network (the implementation is LinkChannel, owned by a PhoneLink). It
// moves bytes and type numbers and knows no record: the devices side (shared/link/devices) gives
// and reads their JSON text. Its delegate, the device controller, receives the four callbacks on
// the delivery thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shared/records/frame_payload.h"

namespace lumivar {

// The callbacks a channel makes. All of them arrive on the channel's delivery thread.
class PeerChannelDelegate {
  public:
    virtual ~PeerChannelDelegate() = default;
    virtual bool channelShouldAcceptData(uint32_t type) = 0;
    // data is the buffer the message was read into; the delegate may take it (a video sample
    // keeps its bytes), and what it leaves is freed after the call. Only messages of the types the
    // channel was told to deliver come here, within their bounds (LinkChannel: DeliveredTypes).
    virtual void channelDidReceiveData(FramePayload&& data, uint32_t type,
                                       const std::string& deviceId) = 0;
    virtual void channelDidChangeConnection(bool connected, const std::string& deviceId) = 0;
    virtual void channelHandshakesComplete(bool flag) = 0;
};

// Where callbacks are delivered: the I/O thread itself, or a hand-over to another thread (the
// companion app's UI thread).
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    // Hands work to the delivery thread and returns; it must never run the work inline, since
    // the channel may call it holding its delivery lock. May throw to refuse the work.
    virtual void post(std::function<void()> work) = 0;
    virtual bool isDeliveryThread() const = 0;
};

class PeerChannel {
  public:
    // The TCP port the phone app listens on, for USB (through usbmuxd) and network alike.
    static constexpr uint16_t channelPortNumber = 47630;

    virtual ~PeerChannel() = default;
    // The delegate is borrowed, not owned: its owner clears it (nullptr) before the delegate
    // goes. Once setDelegate returns, no callback into the old delegate is running or will start,
    // unless setDelegate was called from inside such a callback.
    virtual void setDelegate(PeerChannelDelegate* delegate) = 0;
    virtual void connect(uint16_t port) = 0;
    // Queues one message of the given type to a connected phone; an unknown id does nothing.
    // Never blocks.
    virtual void sendPayload(std::string payload, uint32_t type, const std::string& deviceId) = 0;
    // Hands work to the delivery thread and returns at once, also when called on that thread
    // (the work then runs after the current callback). False when the work cannot be handed over
    // (the channel is stopping): it then never runs. Work that throws is logged and dropped.
    [[nodiscard]] virtual bool post(std::function<void()> work) = 0;
    // True on the thread the callbacks are delivered on.
    [[nodiscard]] virtual bool isDeliveryThread() const = 0;
};

}  // namespace lumivar
