/*
 * Carries property calls from the camera service to the published objects. Each slot runs its body
 * inside guardSlot, which turns an exception into a log line and a fallback result, and gets its
 * object through target(), which logs why there is none. In the slots that return a status, a null
 * address and an unknown identifier give the same bad-object error, so only the log tells them
 * apart. The slots keep no state of their own.
 */
#include "plugin/property_slots.h"

#include <memory>

#include "plugin/object_registry.h"
#include "plugin/plugin_log.h"
#include "plugin/slot_guard.h"

namespace lumivar {
namespace {

// Each slot passes its own literal to both guardSlot and target(), so a missing object and an
// exception are logged under the same name.
constexpr const char* kHasFunction = "ObjectHasProperty(plugin:objectID:address:)";
constexpr const char* kSettableFunction =
    "ObjectIsPropertySettable(plugin:objectID:address:isSettable:)";
constexpr const char* kSizeFunction =
    "ObjectGetPropertyDataSize(plugin:objectID:address:qualifiedDataSize:qualifiedData:"
    "dataSize:)";
constexpr const char* kGetFunction =
    "ObjectGetPropertyData(plugin:objectID:address:qualifiedDataSize:qualifiedData:dataSize:"
    "dataUsed:data:)";
constexpr const char* kSetFunction =
    "ObjectSetPropertyData(plugin:objectID:address:qualifiedDataSize:qualifiedData:dataSize:"
    "data:)";

// The object the call is about, after the address and identifier checks; logs why there is none.
std::shared_ptr<Object> target(const CMIOObjectPropertyAddress* address, CMIOObjectID objectID,
                               const char* function) {
    // Tested before the lookup, so with a null address the registry is not asked and only this
    // line is logged.
    if (address == nullptr) {
        pluginLog("Address is nil", function);
        return nullptr;
    }
    // The shared pointer keeps the object alive until the slot returns, even if the registry lets
    // go of it meanwhile.
    auto object = objectRegistry().find(objectID);
    if (!object) {
        pluginLog("Object not found", function);
    }
    return object;
}

}  // namespace

Boolean objectHasProperty(CMIOHardwarePlugInRef /*plugin*/, CMIOObjectID objectID,
                          const CMIOObjectPropertyAddress* address) {
    // A null address, an unknown object and an exception all read as false here, since the result
    // has no room for an error.
    return guardSlot<Boolean>(kHasFunction, false, [&]() -> Boolean {
        const auto object = target(address, objectID, kHasFunction);
        return object && object->hasProperty(*address);
    });
}

OSStatus objectIsPropertySettable(CMIOHardwarePlugInRef /*plugin*/, CMIOObjectID objectID,
                                  const CMIOObjectPropertyAddress* address, Boolean* isSettable) {
    return guardSlot<OSStatus>(kSettableFunction, kCMIOHardwareIllegalOperationError, [&] {
        const auto object = target(address, objectID, kSettableFunction);
        if (!object) {
            // The returns are spelled as OSStatus because a lambda without a stated return type
            // must return one type throughout, and the bare constants have types of their own.
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        // The out pointer is optional: with null the call still checks address and object and
        // reports success.
        if (isSettable != nullptr) {
            *isSettable = object->isPropertySettable(*address) ? 1 : 0;
        }
        return OSStatus{noErr};
    });
}

OSStatus objectGetPropertyDataSize(CMIOHardwarePlugInRef /*plugin*/, CMIOObjectID objectID,
                                   const CMIOObjectPropertyAddress* address,
                                   uint32_t /*qualifierDataSize*/, const void* /*qualifierData*/,
                                   uint32_t* dataSize) {
    return guardSlot<OSStatus>(kSizeFunction, kCMIOHardwareIllegalOperationError, [&] {
        const auto object = target(address, objectID, kSizeFunction);
        if (!object) {
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        if (dataSize != nullptr) {
            *dataSize = object->getPropertyDataSize(*address);
        }
        return OSStatus{noErr};
    });
}

OSStatus objectGetPropertyData(CMIOHardwarePlugInRef /*plugin*/, CMIOObjectID objectID,
                               const CMIOObjectPropertyAddress* address,
                               uint32_t /*qualifierDataSize*/, const void* /*qualifierData*/,
                               uint32_t dataSize, uint32_t* dataUsed, void* data) {
    return guardSlot<OSStatus>(kGetFunction, kCMIOHardwareIllegalOperationError, [&] {
        const auto object = target(address, objectID, kGetFunction);
        if (!object) {
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        if (data == nullptr) {
            pluginLog("data is nil", kGetFunction);
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        // Starts at 0, so dataUsed gets a defined count even if getPropertyData fails without
        // setting it.
        uint32_t used = 0;
        const OSStatus status = object->getPropertyData(*address, dataSize, used, data);
        if (dataUsed != nullptr) {
            *dataUsed = used;
        }
        return status;
    });
}

OSStatus objectSetPropertyData(CMIOHardwarePlugInRef /*plugin*/, CMIOObjectID objectID,
                               const CMIOObjectPropertyAddress* address,
                               uint32_t /*qualifierDataSize*/, const void* /*qualifierData*/,
                               uint32_t dataSize, const void* data) {
    return guardSlot<OSStatus>(kSetFunction, kCMIOHardwareIllegalOperationError, [&] {
        // Logged before any check, so a set call that fails early leaves a line too; the other
        // four slots log only when something is missing or throws.
        pluginLog("", kSetFunction);
        const auto object = target(address, objectID, kSetFunction);
        if (!object) {
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        if (data == nullptr) {
            pluginLog("data is nil", kSetFunction);
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        return object->setPropertyData(*address, dataSize, data);
    });
}

}  // namespace lumivar
