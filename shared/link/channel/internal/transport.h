// Transport: one way of reaching phones (the network, usbmuxd), driven by the link channel. A
// transport finds its phones, connects to them and retries them; the connections it makes go
// into the channel's connection table, and the first attempt on each phone it knows at connect
// is reported to the handshake.
#pragma once

#include <cstdint>

#include "shared/link/channel/internal/connection_table.h"
#include "shared/link/channel/internal/handshake_tracker.h"

namespace lumivar {

// The channel, as a transport sees it. I/O thread only.
class TransportHost {
  public:
    // The handshake waits for the first attempt on key (see HandshakeTracker).
    virtual void expectFirstAttempt(const AttemptKey& key) = 0;
    virtual void firstAttemptEnded(const AttemptKey& key) = 0;
    virtual ConnectionTable& connections() = 0;

  protected:
    ~TransportHost() = default;
};

class Transport {
  public:
    virtual ~Transport() = default;
    // Expects the first attempts on the phones known now and starts on them. Once, on the I/O
    // thread.
    virtual void start(uint16_t port) = 0;
    // After the I/O thread has stopped: ends what the transport runs on other threads. Once it
    // returns nothing of the transport runs anywhere.
    virtual void stop() = 0;
};

}  // namespace lumivar
