// MessageReceiver: what the device controller does with each message read from a phone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "shared/records/active_app.h"
#include "shared/records/device.h"
#include "shared/records/frame_payload.h"
#include "shared/records/settings.h"

namespace lumivar {

class MessageReceiver {
  public:
    virtual ~MessageReceiver() = default;

    // A freshly read record, owned by nobody else yet.
    virtual void didReceiveSettings(std::shared_ptr<Settings> settings,
                                    const std::string& deviceId) = 0;
    // The buffer the message was read into, handed over: the receiver may keep it (a video
    // sample adopts it as its block) or let it go.
    virtual void didReceiveVideo(FramePayload data, const std::string& deviceId) = 0;
    virtual void didReceiveState(Device::State state, const std::string& deviceId) = 0;
    virtual void didReceiveActiveApps(std::unordered_set<ActiveApp> apps,
                                      const std::string& deviceId) = 0;
};

}  // namespace lumivar
