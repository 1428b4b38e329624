// The phone's listening socket for the computer's processes on this machine: loopback only, as
// a phone on the link is reached (the computer connects out, to host:port).
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>

#include "platform/system/expected.h"

namespace lumivar::phone {

// Opens acceptor on 127.0.0.1:port (0: a free port) and listens; why not in one line.
[[nodiscard]] Expected<void> listenOnLoopback(asio::ip::tcp::acceptor& acceptor, uint16_t port);

}  // namespace lumivar::phone
