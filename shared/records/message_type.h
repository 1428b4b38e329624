// The type numbers of the messages exchanged with the phone. Received messages of any other type
// are ignored.
#pragma once

#include <cstdint>

namespace lumivar {

enum class MessageType : uint32_t {
    settings = 101,    // one Settings object, both ways
    video = 102,       // raw H.264 in start-code form, phone to this side only
    state = 103,       // one Device::State object, both ways
    activeApps = 104,  // an array of ActiveApp objects read as a set, phone to this side only
    clientApp = 105,   // one ActiveApp object: the application a process serves
};

[[nodiscard]] constexpr uint32_t rawValue(MessageType type) {
    return static_cast<uint32_t>(type);
}

}  // namespace lumivar
