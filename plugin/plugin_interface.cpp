#include "plugin/plugin_interface.h"

#include "plugin/plugin_log.h"
#include "plugin/property_slots.h"
#include "plugin/slot_guard.h"
#include "plugin/start_up.h"
#include "plugin/stream_slots.h"
#include "shared/link/devices/phone_link.h"

namespace lumivar {
namespace {

// Logs the slot's entry with an empty message and gives result.
template <class Result>
Result logged(const char* function, Result result) {
    pluginLog("", function);
    return result;
}

// The uuid is not looked at: each request gets the same reference. A null interface pointer is
// skipped, and the result is still 0.
HRESULT queryInterface(void* /*self*/, REFIID /*uuid*/, LPVOID* interface) {
    return guardSlot<HRESULT>("QueryInterface(plugin:uuid:interface:)",
                              kCMIOHardwareIllegalOperationError, [&] {
                                  pluginLog("", "QueryInterface(plugin:uuid:interface:)");
                                  if (interface != nullptr) {
                                      *interface = pluginInterface();
                                  }
                                  return HRESULT{0};
                              });
}

// The interface and the objects live until the process ends, so nothing is counted.
ULONG addRef(void* /*self*/) {
    return guardSlot<ULONG>("AddRef(plugin:)", 0, [] { return logged("AddRef(plugin:)", 0u); });
}

// The 0 is a constant, not a remaining count, so the reference stays usable after any number of
// releases.
ULONG release(void* /*self*/) {
    return guardSlot<ULONG>("Release(plugin:)", 0, [] { return logged("Release(plugin:)", 0u); });
}

// Shared answer of the slots that refuse their operation. StreamDeckJog with speed 2, for example,
// leaves the speed unread, logs its signature and returns the illegal operation error.
OSStatus unsupported(const char* function) {
    return guardSlot<OSStatus>(function, kCMIOHardwareIllegalOperationError, [function] {
        // The explicit OSStatus fixes the type that logged deduces, whatever the constant's own
        // type is.
        return logged(function, OSStatus{kCMIOHardwareIllegalOperationError});
    });
}

// For slots that have nothing to do but must not report an error to the service.
OSStatus succeeded(const char* function) {
    return guardSlot<OSStatus>(function, kCMIOHardwareIllegalOperationError,
                               [function] { return logged(function, OSStatus{noErr}); });
}

// Refused because startUp needs the plug-in's object ID, which this slot does not receive.
OSStatus initialize(CMIOHardwarePlugInRef /*self*/) {
    return unsupported("Initialize(plugin:)");
}

OSStatus initializeWithObjectID(CMIOHardwarePlugInRef self, CMIOObjectID objectID) {
    return guardSlot<OSStatus>("InitializeWithObjectID(plugin:objectID:)",
                               kCMIOHardwareIllegalOperationError,
                               [&] { return startUp(self, objectID, PhoneLink::shared); });
}

// The host is done with the plug-in (it may be loading a new one in its place): the phones hear
// this process leave, and no thread of the plug-in runs on. The objects stay, for a host that
// still calls in; a stream started again then fails, the link being stopped.
OSStatus teardown(CMIOHardwarePlugInRef /*self*/) {
    return guardSlot<OSStatus>("Teardown(plugin:)", kCMIOHardwareIllegalOperationError, [] {
        pluginLog("", "Teardown(plugin:)");
        PhoneLink::stopShared();
        return OSStatus{noErr};
    });
}

// Has no status to return and pluginLog never throws, so it does without guardSlot.
void objectShow(CMIOHardwarePlugInRef /*self*/, CMIOObjectID /*objectID*/) {
    pluginLog("", "ObjectShow(plugin:objectID:)");
}

// Changes no state, so a running stream is left as it was and deviceResume has nothing to undo.
OSStatus deviceSuspend(CMIOHardwarePlugInRef /*self*/, CMIODeviceID /*device*/) {
    return succeeded("DeviceSuspend(plugin:deviceID:)");
}

OSStatus deviceResume(CMIOHardwarePlugInRef /*self*/, CMIODeviceID /*device*/) {
    return succeeded("DeviceResume(plugin:deviceID:)");
}

// Refusing this and the RS422 command agrees with the device's properties, which report 0 for
// being able to process either.
OSStatus deviceProcessAVCCommand(CMIOHardwarePlugInRef /*self*/, CMIODeviceID /*device*/,
                                 CMIODeviceAVCCommand* /*command*/) {
    return unsupported("DeviceProcessAVCCommand(plugin:deviceID:avcCommand:)");
}

OSStatus deviceProcessRS422Command(CMIOHardwarePlugInRef /*self*/, CMIODeviceID /*device*/,
                                   CMIODeviceRS422Command* /*command*/) {
    return unsupported("DeviceProcessRS422Command(plugin:deviceID:rs422Command:)");
}

OSStatus streamDeckPlay(CMIOHardwarePlugInRef /*self*/, CMIOStreamID /*stream*/) {
    return unsupported("StreamDeckPlay(plugin:streamID:)");
}

OSStatus streamDeckStop(CMIOHardwarePlugInRef /*self*/, CMIOStreamID /*stream*/) {
    return unsupported("StreamDeckStop(plugin:streamID:)");
}

OSStatus streamDeckJog(CMIOHardwarePlugInRef /*self*/, CMIOStreamID /*stream*/, int32_t /*speed*/) {
    return unsupported("StreamDeckJog(plugin:streamID:speed:)");
}

OSStatus streamDeckCueTo(CMIOHardwarePlugInRef /*self*/, CMIOStreamID /*stream*/,
                         double /*frameNumber*/, Boolean /*playOnCue*/) {
    return unsupported("StreamDeckCueTo(plugin:streamID:requestedTimecode:playOnCue:)");
}

CMIOHardwarePlugInInterface makeTable() {
    // The braces zero every slot, so one that is not assigned below stays null and a call through
    // it would crash.
    CMIOHardwarePlugInInterface table{};
    table._reserved = nullptr;
    table.QueryInterface = queryInterface;
    table.AddRef = addRef;
    table.Release = release;
    table.Initialize = initialize;
    table.InitializeWithObjectID = initializeWithObjectID;
    table.Teardown = teardown;
    table.ObjectShow = objectShow;
    table.ObjectHasProperty = objectHasProperty;
    table.ObjectIsPropertySettable = objectIsPropertySettable;
    table.ObjectGetPropertyDataSize = objectGetPropertyDataSize;
    table.ObjectGetPropertyData = objectGetPropertyData;
    table.ObjectSetPropertyData = objectSetPropertyData;
    table.DeviceSuspend = deviceSuspend;
    table.DeviceResume = deviceResume;
    table.DeviceStartStream = deviceStartStream;
    table.DeviceStopStream = deviceStopStream;
    table.DeviceProcessAVCCommand = deviceProcessAVCCommand;
    table.DeviceProcessRS422Command = deviceProcessRS422Command;
    table.StreamCopyBufferQueue = streamCopyBufferQueue;
    table.StreamDeckPlay = streamDeckPlay;
    table.StreamDeckStop = streamDeckStop;
    table.StreamDeckJog = streamDeckJog;
    table.StreamDeckCueTo = streamDeckCueTo;
    return table;
}

}  // namespace

CMIOHardwarePlugInRef pluginInterface() noexcept {
    // Made once even when the factory and QueryInterface race; plain data, so nothing runs when
    // the process exits.
    static CMIOHardwarePlugInInterface table = makeTable();
    // Callers dereference the reference twice, as in (*plugin)->InitializeWithObjectID, long after
    // this function returns. The cell must therefore be static like the table; a local pointer
    // would leave them a dangling address.
    static CMIOHardwarePlugInInterface* cell = &table;
    return &cell;
}

}  // namespace lumivar
