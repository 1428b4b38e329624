/*
 * Turns the client's C calls into calls on a Stream and their bool results into status codes. Each
 * slot logs its call, looks the stream up by ID and then runs start, stop or copyBufferQueue on
 * it. An ID without a stream gives kCMIOHardwareBadObjectError, while a link that is stopping
 * gives kCMIOHardwareNotRunningError. The slots keep no state of their own.
 */
#include "plugin/stream_slots.h"

#include <memory>

#include "plugin/object_registry.h"
#include "plugin/plugin_log.h"
#include "plugin/slot_guard.h"
#include "plugin/stream.h"

namespace lumivar {
namespace {

constexpr const char* kStartFunction = "DeviceStartStream(plugin:deviceID:streamID:)";
constexpr const char* kStopFunction = "DeviceStopStream(plugin:deviceID:streamID:)";
constexpr const char* kQueueFunction =
    "StreamCopyBufferQueue(plugin:streamID:queueAlteredProc:queueAlteredRefCon:queueOut:)";

// The stream registered under streamID; logs "no stream" when that is no stream.
std::shared_ptr<Stream> findStream(CMIOStreamID streamID, const char* function) {
    // The cast gives null for an object of another kind, so its ID is treated like an unknown one.
    // The shared pointer keeps the stream alive until the slot is done with it.
    auto stream = std::dynamic_pointer_cast<Stream>(objectRegistry().find(streamID));
    if (!stream) {
        pluginLog("no stream", function);
    }
    return stream;
}

}  // namespace

OSStatus deviceStartStream(CMIOHardwarePlugInRef /*plugin*/, CMIODeviceID /*device*/,
                           CMIOStreamID streamID) {
    return guardSlot<OSStatus>(kStartFunction, kCMIOHardwareIllegalOperationError, [&] {
        pluginLog("", kStartFunction);
        const auto stream = findStream(streamID, kStartFunction);
        if (!stream) {
            // Every return names OSStatus because a lambda without a declared return type needs
            // the same type from all of them.
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        // After a false, running is already cleared again, so no stop is needed to undo the
        // attempt.
        if (!stream->start()) {
            pluginLog("the phone link is stopping", kStartFunction);
            return OSStatus{kCMIOHardwareNotRunningError};
        }
        return OSStatus{noErr};
    });
}

OSStatus deviceStopStream(CMIOHardwarePlugInRef /*plugin*/, CMIODeviceID /*device*/,
                          CMIOStreamID streamID) {
    return guardSlot<OSStatus>(kStopFunction, kCMIOHardwareIllegalOperationError, [&] {
        pluginLog("", kStopFunction);
        const auto stream = findStream(streamID, kStopFunction);
        if (!stream) {
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        // Even on false the stream has stopped queueing video; only the phones were not told.
        if (!stream->stop()) {
            pluginLog("the phone link is stopping", kStopFunction);
            return OSStatus{kCMIOHardwareNotRunningError};
        }
        return OSStatus{noErr};
    });
}

OSStatus streamCopyBufferQueue(CMIOHardwarePlugInRef /*plugin*/, CMIOStreamID streamID,
                               CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                               void* queueAlteredRefCon, CMSimpleQueueRef* queueOut) {
    return guardSlot<OSStatus>(kQueueFunction, kCMIOHardwareIllegalOperationError, [&] {
        pluginLog("", kQueueFunction);
        // Tested before copyBufferQueue, so a call without a place for the queue leaves the
        // present callback hooked.
        if (queueOut == nullptr) {
            pluginLog("no queueOut", kQueueFunction);
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        const auto stream = findStream(streamID, kQueueFunction);
        if (!stream) {
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        // A null queueAlteredProc is passed on too, as that is how a client unhooks its callback.
        if (!stream->copyBufferQueue(queueAlteredProc, queueAlteredRefCon, queueOut)) {
            pluginLog("no queue", kQueueFunction);
            return OSStatus{kCMIOHardwareBadObjectError};
        }
        return OSStatus{noErr};
    });
}

}  // namespace lumivar
