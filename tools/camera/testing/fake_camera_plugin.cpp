// A stand-in camera plug-in for the host's own tests: it publishes one device with one stream,
// answers a name and a frame-rate list, hands out a queue and starts and stops (printing the
// status line "fake camera started" as a real plug-in prints its own); the test itself plays the
// producer through fakeCameraEnqueue. Lives in the fixture executable beside the loader's
// factories.
#include <atomic>
#include <cstring>

#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cmio_object.h"
#include "platform/frameworks/cmio_properties.h"
#include "platform/frameworks/sample_buffer.h"
#include "platform/system/status_line.h"

namespace {

// The state that the plug-in's functions and the test's hooks share, one per process. The atomic
// members may be used by the test's thread and the client's at once.
struct FakeCamera {
    CMIOObjectID device = 0;
    CMIOObjectID stream = 0;
    CMSimpleQueueRef queue = nullptr;
    std::atomic<CMIODeviceStreamQueueAlteredProc> proc{nullptr};
    std::atomic<void*> refCon{nullptr};
    std::atomic<bool> running{false};
};
FakeCamera camera;

constexpr double kRates[] = {15.0, 30.0};

bool isName(CMIOObjectID object, const CMIOObjectPropertyAddress* address) {
    return object == camera.device && address->mSelector == kCMIOObjectPropertyName;
}
bool isRates(CMIOObjectID object, const CMIOObjectPropertyAddress* address) {
    return object == camera.stream && address->mSelector == kCMIOStreamPropertyFrameRates;
}

// Each step runs only if the one before succeeded. The device comes first because it owns the
// stream, both when they are created and when they are published.
OSStatus initialize(CMIOHardwarePlugInRef self, CMIOObjectID) {
    OSStatus status =
        CMIOObjectCreate(self, kCMIOObjectSystemObject, kCMIODeviceClassID, &camera.device);
    if (status == noErr) {
        status = CMIOObjectCreate(self, camera.device, kCMIOStreamClassID, &camera.stream);
    }
    // The queue is made once and kept for a later host in the same process, since teardown leaves
    // it. With 64 samples waiting, the next enqueue fails.
    if (status == noErr && camera.queue == nullptr) {
        status = CMSimpleQueueCreate(kCFAllocatorDefault, 64, &camera.queue);
    }
    if (status == noErr) {
        status = CMIOObjectsPublishedAndDied(self, kCMIOObjectSystemObject, 1, &camera.device, 0,
                                             nullptr);
    }
    if (status == noErr) {
        status = CMIOObjectsPublishedAndDied(self, camera.device, 1, &camera.stream, 0, nullptr);
    }
    return status;
}

OSStatus teardown(CMIOHardwarePlugInRef) {
    return noErr;
}

Boolean hasProperty(CMIOHardwarePlugInRef, CMIOObjectID object,
                    const CMIOObjectPropertyAddress* address) {
    return isName(object, address) || isRates(object, address);
}

// An unknown property has size 0 and still gives noErr; hasProperty is what tells whether it
// exists.
OSStatus dataSize(CMIOHardwarePlugInRef, CMIOObjectID object,
                  const CMIOObjectPropertyAddress* address, uint32_t, const void*, uint32_t* size) {
    *size = isName(object, address)    ? sizeof(CFStringRef)
            : isRates(object, address) ? sizeof kRates
                                       : 0;
    return noErr;
}

// Writes only when the buffer can hold the whole value; otherwise the used size stays 0, with
// noErr.
OSStatus data(CMIOHardwarePlugInRef, CMIOObjectID object, const CMIOObjectPropertyAddress* address,
              uint32_t, const void*, uint32_t size, uint32_t* used, void* out) {
    *used = 0;
    if (isName(object, address) && size >= sizeof(CFStringRef)) {
        // The new string's one reference goes to the caller with the pointer, so it is not
        // released here.
        const CFStringRef name =
            CFStringCreateWithCString(kCFAllocatorDefault, "Fake camera", kCFStringEncodingUTF8);
        std::memcpy(out, &name, sizeof name);
        *used = sizeof name;
    } else if (isRates(object, address) && size >= sizeof kRates) {
        std::memcpy(out, kRates, sizeof kRates);
        *used = sizeof kRates;
    }
    return noErr;
}

OSStatus startStream(CMIOHardwarePlugInRef, CMIODeviceID, CMIOStreamID stream) {
    if (stream != camera.stream) {
        return kCMIOHardwareBadObjectError;
    }
    // Set before the line is printed, so whoever waits for that line finds the camera running.
    camera.running = true;
    lumivar::printStatusLine("fake camera started");
    return noErr;
}

OSStatus stopStream(CMIOHardwarePlugInRef, CMIODeviceID, CMIOStreamID stream) {
    if (stream != camera.stream) {
        return kCMIOHardwareBadObjectError;
    }
    camera.running = false;
    return noErr;
}

// Keeps one callback, so a second call replaces the first, and a null proc unhooks it. The caller
// owns the reference it gets, while the camera keeps its own.
OSStatus copyQueue(CMIOHardwarePlugInRef, CMIOStreamID stream,
                   CMIODeviceStreamQueueAlteredProc proc, void* refCon, CMSimpleQueueRef* out) {
    if (stream != camera.stream || out == nullptr) {
        return kCMIOHardwareBadObjectError;
    }
    // The context is stored before the callback, so a producer that picks up a newly hooked proc
    // also finds its refCon.
    camera.refCon = refCon;
    camera.proc = proc;
    *out = static_cast<CMSimpleQueueRef>(const_cast<void*>(CFRetain(camera.queue)));
    return noErr;
}

// Slots not set here stay null, and a client has to check for that before a call, as
// StreamReader::start does.
CMIOHardwarePlugInInterface table = [] {
    CMIOHardwarePlugInInterface t{};
    t.InitializeWithObjectID = initialize;
    t.Teardown = teardown;
    t.ObjectHasProperty = hasProperty;
    t.ObjectGetPropertyDataSize = dataSize;
    t.ObjectGetPropertyData = data;
    t.DeviceStartStream = startStream;
    t.DeviceStopStream = stopStream;
    t.StreamCopyBufferQueue = copyQueue;
    return t;
}();
// A plug-in reference is a pointer to a pointer to the table, so the factory returns the address
// of this cell.
CMIOHardwarePlugInInterface* cell = &table;

}  // namespace

// Exported with C linkage because the bundle's property list names it as text. Each call returns
// the same cell, so all callers share one camera.
extern "C" __attribute__((visibility("default"))) void* fakeCameraMain(CFAllocatorRef, CFUUIDRef) {
    return &cell;
}

// The producer's side: queues sample with a reference for the consumer and tells the client.
extern "C" __attribute__((visibility("default"))) OSStatus fakeCameraEnqueue(
    CMSampleBufferRef sample) {
    // Retained before the enqueue, as the consumer may dequeue and release the sample at once. If
    // the queue refuses it, the reference is taken back.
    CFRetain(sample);
    const OSStatus status = CMSimpleQueueEnqueue(camera.queue, sample);
    if (status != noErr) {
        CFRelease(sample);
        return status;
    }
    // Called after the enqueue, so the woken client finds the sample, and on the thread of the
    // enqueuing caller. With no client hooked up the sample just waits in the queue.
    if (auto proc = camera.proc.load()) {
        proc(camera.stream, sample, camera.refCon.load());
    }
    return noErr;
}

extern "C" __attribute__((visibility("default"))) Boolean fakeCameraRunning() {
    return camera.running.load();
}
