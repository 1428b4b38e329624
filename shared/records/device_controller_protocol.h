// DeviceControllerProtocol: how a Device reaches the controller that owns it, to have its
// settings sent to the phone and applied, or to send the phone any record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/records/device.h"
#include "shared/records/message_type.h"
#include "shared/records/record_json.h"

namespace lumivar {

class DeviceControllerProtocol {
  public:
    virtual ~DeviceControllerProtocol() = default;

    // Sends the device's current settings to its phone (type 101), then applies them locally.
    virtual void update(const std::shared_ptr<Device>& device) = 0;
    // Sends a payload that is already JSON text, with a message type, to that device's phone.
    virtual void sendPayload(std::string json, uint32_t type, const Device& device) = 0;

    // Sends a record (Settings, Device::State, ActiveApp, ...) as its JSON text. Not virtual and
    // named apart from sendPayload, so an implementation overriding sendPayload does not hide it.
    template <class Record>
    void send(const Record& value, uint32_t type, const Device& device) {
        sendPayload(encodeJSON(value), type, device);
    }
    template <class Record>
    void send(const Record& value, MessageType type, const Device& device) {
        sendPayload(encodeJSON(value), rawValue(type), device);
    }
};

}  // namespace lumivar
