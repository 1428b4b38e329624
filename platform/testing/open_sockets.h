// Tests: the process's own TCP sockets, found by their peer, so that a test can look at the
// options of a connection a library made (which it never hands out).
#pragma once

#include <cstdint>
#include <vector>

namespace lumivar::testing {

// The descriptors of this process's TCP sockets connected to 127.0.0.1:port. Borrowed: their
// owners close them.
[[nodiscard]] std::vector<int> tcpSocketsConnectedTo(uint16_t port);

}  // namespace lumivar::testing
