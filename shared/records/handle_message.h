// The dispatch of one message received from a phone: JSON payloads are read into records and
// handed to the receiver, video is handed on as it came.
#pragma once

#include <cstdint>
#include <string>

#include "shared/records/frame_payload.h"
#include "shared/records/message_receiver.h"

namespace lumivar {

// Types outside 101..105 are ignored. A JSON payload that does not read is dropped without a log
// line, and the receiver hears nothing. A clientApp message (105) is read and then discarded:
// it names the peer's application, which this side has no use for. Never throws, but passes on
// whatever the receiver throws.
// data is handed on to didReceiveVideo for a video message; JSON payloads are read in place.
void handleMessage(FramePayload&& data, uint32_t type, const std::string& deviceId,
                   MessageReceiver& receiver);

}  // namespace lumivar
