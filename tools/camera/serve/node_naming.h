// How a published camera device is named on PipeWire: a node.name that stays the same across
// runs and restarts (made from the device's UID), and the names users see.
#pragma once

#include <optional>
#include <string>

#include "tools/camera/object_properties.h"
#include "tools/camera/pipewire/camera_node.h"

namespace lumivar {

// "lumivar." followed by the UID with every byte other than a letter, a digit or '-' written as
// '_' and two hex digits, so that distinct UIDs give distinct names and a name holds nothing a
// policy script or a command line would trip over. Very long UIDs are cut and end in a hash of
// the whole. Without a UID the name falls back to the device's object number, which is only
// stable while the plug-in publishes its devices in the same order.
[[nodiscard]] std::string nodeNameFor(const std::optional<std::string>& uid, uint32_t deviceID);

// The node's name, description (the device's name), nick and session priority, which ranks the
// phone below real webcams.
[[nodiscard]] NodeProperties nodePropertiesFor(const DeviceDescription& device);

// Real webcams get 1000 - 10 N from the session manager.
inline constexpr int kPrioritySession = 500;

}  // namespace lumivar
