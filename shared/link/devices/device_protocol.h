// DeviceProtocol: the listener interface of the device controller. Listeners hear of settings,
// video samples, connection changes and the applications using a phone's camera, on the
// controller's delivery thread; each fills only the operations it needs.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "platform/frameworks/sample_buffer.h"
#include "shared/records/active_app.h"
#include "shared/records/settings.h"

namespace lumivar {

class DeviceProtocol {
  public:
    virtual ~DeviceProtocol() = default;

    // A device's settings were stored, or arrived for an id with no device. changed is false
    // when they equal the ones stored before (names aside).
    virtual void settingsDidChange(std::shared_ptr<Settings> /*settings*/,
                                   const std::string& /*deviceId*/, bool /*changed*/) {}
    // One compressed video sample; the listener retains it if it keeps it past the call.
    virtual void onBufferReceive(CMSampleBufferRef /*sampleBuffer*/,
                                 const std::string& /*deviceId*/) {}
    virtual void connectionDidChange(bool /*connected*/, const std::string& /*deviceId*/) {}
    // The phone reported a new set of client applications using its camera.
    virtual void activeAppsDidChange(const std::unordered_set<ActiveApp>& /*activeApps*/,
                                     const std::string& /*deviceId*/) {}
};

}  // namespace lumivar
