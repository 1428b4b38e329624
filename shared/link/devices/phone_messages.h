// The messages a phone sends that the device controller reads, as the channel is to deliver them
// (LinkChannelConfig::delivered; PhoneLink gives these): its video, bounded per phone, and of its
// settings, state, applications and client messages the newest of each type, as JSON text of at
// most maxJSONTextBytes. Every other type is dropped as it arrives.
#pragma once

#include "shared/link/channel/delivered_types.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar {

[[nodiscard]] inline DeliveredTypes phoneMessageTypes() {
    DeliveredTypes types;
    types.video = {rawValue(MessageType::video)};
    types.newestOnly = {rawValue(MessageType::settings), rawValue(MessageType::state),
                        rawValue(MessageType::activeApps), rawValue(MessageType::clientApp)};
    types.maxMessageBytes = maxJSONTextBytes;
    return types;
}

}  // namespace lumivar
