// Delivery: how the link's callbacks and posted work reach the delivery thread. Without a
// dispatcher that is the I/O thread itself and a callback is made at once; with one, callbacks
// wait in a DeliveryQueue (bounded per phone: see there) and one task at a time is handed to the
// dispatcher, which delivers the oldest waiting callback. Frames of types the owner did not name
// (DeliveredTypes), and longer than their type's bound, are dropped as they arrive, either way.
//
// Locking: one lock guards the queue, the delegate, the dispatcher and the closed flag; no
// callback or posted work runs under it (the dispatcher's post, which only hands work over, is
// called under it). The delivery thread checks the closed flag before each callback and each
// piece of posted work. Callbacks and posted work run one at a time; closing and replacing the
// delegate from another thread wait for the one in progress, from inside one they do not.
//
// Ownership: tasks handed to the dispatcher hold the delivery's shared state, never the channel;
// the state holds the dispatcher only until close(), which lets go of it on the closing thread.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shared/link/channel/delivered_types.h"
#include "shared/link/channel/frame_reader.h"
#include "shared/link/channel/internal/delivery_queue.h"
#include "shared/link/channel/peer_channel.h"

namespace lumivar {

class Delivery {
  public:
    // io runs callbacks and posted work while no dispatcher is installed; onIOThread tells whether
    // the caller is on its thread. io must outlive every call but close(). Received frames of the
    // types in delivered reach the delegate; others are dropped.
    Delivery(asio::io_context& io, std::function<bool()> onIOThread, DeliveredTypes delivered);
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
