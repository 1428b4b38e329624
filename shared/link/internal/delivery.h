// Delivery: how the link's callbacks and posted work reach the delivery thread. Without a
// dispatcher that is the I/O thread itself and a callback is made at once; with one, callbacks
// wait in a DeliveryQueue (bounded per phone: see there) and one task at a time is handed to the
// dispatcher, which delivers the oldest waiting callback. Frames this side cannot read (types
// outside 101 to 105, JSON text above maxJSONTextBytes) are dropped as they arrive, either way.
// Callbacks run under one lock, so that closing and replacing the delegate wait for the callback
// in progress; nothing runs once the delivery is closed.
//
// Ownership: tasks handed to the dispatcher hold the delivery's shared state, never the channel;
// the state holds the dispatcher only until close(), which lets go of it on the closing thread.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shared/link/frame_reader.h"
#include "shared/link/internal/delivery_queue.h"
#include "shared/link/peer_channel.h"

namespace lumivar {

class Delivery {
  public:
    // io runs callbacks and posted work while no dispatcher is installed; onIOThread tells whether
    // the caller is on its thread. io must outlive every call but close().
    Delivery(asio::io_context& io, std::function<bool()> onIOThread);
    // Closes.
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // From any thread. The dispatcher's post must only hand the work over (it is called under a
    // lock of the delivery's).
    void setDispatcher(std::shared_ptr<Dispatcher> dispatcher);
    void setDelegate(PeerChannelDelegate* delegate);
    // False, and the work never runs, once closed or when the dispatcher refuses it.
    [[nodiscard]] bool post(std::function<void()> work);
    [[nodiscard]] bool isDeliveryThread() const;

    // The callbacks, made on the I/O thread, in this order.
    void connectionChanged(const std::string& deviceId, bool connected);
    void frameReceived(const std::string& deviceId, Frame&& frame);
    void handshakeComplete(bool allEnded);

    // From any thread. Once it returns no callback or posted work runs and none is in progress on
    // another thread; what waits is freed, and the dispatcher is let go here. (When that happens
    // on the dispatcher's own thread, its owner must still hold it: a dispatcher that joins its
    // thread when destroyed could not do so from that thread.) Later calls do nothing.
    void close();

    // Video frames dropped because the delivery thread was behind, since the start. Any thread.
    [[nodiscard]] uint64_t videoFramesDropped() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumivar
