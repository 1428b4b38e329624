// Tests: a TCP port on the loopback address that nothing listens on, for a peer that must find
// no one there.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivar::testing {

// A port the system just handed out for 127.0.0.1 and took back; nothing listens on it until
// the system hands it out again. Empty when no socket could be bound.
[[nodiscard]] std::optional<uint16_t> closedLoopbackPort();

}  // namespace lumivar::testing
