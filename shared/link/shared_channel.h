// The process-wide peer channel: a LinkChannel with the process's configuration (LUMIVAR_PEERS or
// the peers file, and usbmuxd), made on first use and never destroyed. When the process exits,
// its I/O thread is stopped so that nothing runs while the host application tears down.
#pragma once

#include <memory>

#include "shared/link/peer_channel.h"

namespace lumivar {

[[nodiscard]] PeerChannel& sharedChannel();

// Where the shared channel delivers its callbacks (the companion app's UI thread); without one
// they come on its I/O thread. Call before the controller is made, which connects.
void setSharedChannelDispatcher(std::shared_ptr<Dispatcher> dispatcher);

}  // namespace lumivar
