/*
 * Turns a message's type number into at most one call on the receiver. Settings, state and app
 * lists first pass through the decoders, whose empty result means no call; video skips decoding
 * and its buffer moves on.
 */
#include "shared/records/handle_message.h"

#include <utility>

#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar {

void handleMessage(FramePayload&& data, uint32_t type, const std::string& deviceId,
                   MessageReceiver& receiver) {
    // The enum's underlying type is fixed as uint32_t, so the cast is defined for any number; 106,
    // say, matches no case and leaves the switch.
    switch (static_cast<MessageType>(type)) {
        case MessageType::settings:
            if (auto settings = decodeSettings(data)) {
                receiver.didReceiveSettings(std::move(settings), deviceId);
            }
            return;
        case MessageType::video:
            receiver.didReceiveVideo(std::move(data), deviceId);
            return;
        case MessageType::state:
            if (auto state = decodeState(data)) {
                receiver.didReceiveState(*state, deviceId);
            }
            return;
        case MessageType::activeApps:
            if (auto apps = decodeActiveApps(data)) {
                receiver.didReceiveActiveApps(std::move(*apps), deviceId);
            }
            return;
        case MessageType::clientApp:
            // Read like every other payload, then of no further use on this side.
            (void)decodeActiveApp(data);
            return;
    }
    // Any other type: ignored.
}

}  // namespace lumivar
