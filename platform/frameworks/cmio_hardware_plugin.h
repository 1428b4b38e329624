// The camera plug-in interface: the table of 23 functions (after one reserved word) through which
// a host talks to a loaded plug-in, the reference a host holds to it, the factory convention and
// the command records of the device slots. A plug-in fills the table; a host calls through it.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cmio_types.h"
#include "platform/frameworks/simple_queue.h"

LUMIVAR_EXTERN_C_BEGIN

// A 16-byte interface identifier, passed by value.
typedef struct {
    uint8_t byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    uint8_t byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
} CFUUIDBytes;
typedef CFUUIDBytes REFIID;
typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef void* LPVOID;

// A UUID object as handed to plug-in factories; the plug-in side does not look into it.
typedef const struct OpaqueCFUUID* CFUUIDRef;

// The plug-in type under which a bundle registers its factory, as text.
#define kCMIOHardwarePlugInTypeIDString "30010C1C-93BF-11D8-8B5B-000A95AF9C6A"

// A bundle exports a factory of this form; it returns a CMIOHardwarePlugInRef (or NULL).
typedef void* (*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

typedef struct {
    uint8_t* mCommand;
    uint32_t mCommandLength;
    uint8_t* mResponse;
    uint32_t mResponseLength;
    uint32_t mResponseUsed;
} CMIODeviceAVCCommand;

typedef struct {
    uint8_t* mCommand;
    uint32_t mCommandLength;
    uint8_t* mResponse;
    uint32_t mResponseLength;
    uint32_t mResponseUsed;
} CMIODeviceRS422Command;

// Called by a plug-in when it changed the queue it handed out; token names the buffer or is NULL.
// The plug-in calls it on a thread of its own, never while the host waits in one of its slots.
//
// Replacing the callback: once a StreamCopyBufferQueue call that hands in another callback or
// context (NULL, NULL to unhook) has returned, no call of the old callback with the old context is
// running or will start, so the host may free that context right then. A call in progress is
// waited for, unless the replacement is made from inside that very callback. The host therefore
// must not hold, around StreamCopyBufferQueue, a lock that its callback takes.
//
// DeviceStartStream and DeviceStopStream never wait for the plug-in's thread: the host may hold
// such a lock around them.
typedef void (*CMIODeviceStreamQueueAlteredProc)(CMIOStreamID streamID, void* token, void* refCon);

typedef struct CMIOHardwarePlugInInterface CMIOHardwarePlugInInterface;
// What a host holds: the address of a cell that holds the address of the table.
typedef CMIOHardwarePlugInInterface** CMIOHardwarePlugInRef;

struct CMIOHardwarePlugInInterface {
    void* _reserved;
    HRESULT (*QueryInterface)(void* self, REFIID uuid, LPVOID* interface);
    ULONG (*AddRef)(void* self);
    ULONG (*Release)(void* self);
    OSStatus (*Initialize)(CMIOHardwarePlugInRef self);
    OSStatus (*InitializeWithObjectID)(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
    OSStatus (*Teardown)(CMIOHardwarePlugInRef self);
    void (*ObjectShow)(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
    Boolean (*ObjectHasProperty)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                 const CMIOObjectPropertyAddress* address);
    OSStatus (*ObjectIsPropertySettable)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                         const CMIOObjectPropertyAddress* address,
                                         Boolean* isSettable);
    OSStatus (*ObjectGetPropertyDataSize)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                          const CMIOObjectPropertyAddress* address,
                                          uint32_t qualifierDataSize, const void* qualifierData,
                                          uint32_t* dataSize);
    OSStatus (*ObjectGetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                      const CMIOObjectPropertyAddress* address,
                                      uint32_t qualifierDataSize, const void* qualifierData,
                                      uint32_t dataSize, uint32_t* dataUsed, void* data);
    OSStatus (*ObjectSetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                      const CMIOObjectPropertyAddress* address,
                                      uint32_t qualifierDataSize, const void* qualifierData,
                                      uint32_t dataSize, const void* data);
    OSStatus (*DeviceSuspend)(CMIOHardwarePlugInRef self, CMIODeviceID device);
    OSStatus (*DeviceResume)(CMIOHardwarePlugInRef self, CMIODeviceID device);
    OSStatus (*DeviceStartStream)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                  CMIOStreamID stream);
    OSStatus (*DeviceStopStream)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                 CMIOStreamID stream);
    OSStatus (*DeviceProcessAVCCommand)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                        CMIODeviceAVCCommand* ioAVCCommand);
    OSStatus (*DeviceProcessRS422Command)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                          CMIODeviceRS422Command* ioRS422Command);
    OSStatus (*StreamCopyBufferQueue)(CMIOHardwarePlugInRef self, CMIOStreamID stream,
                                      CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                      void* queueAlteredRefCon, CMSimpleQueueRef* queue);
    OSStatus (*StreamDeckPlay)(CMIOHardwarePlugInRef self, CMIOStreamID stream);
    OSStatus (*StreamDeckStop)(CMIOHardwarePlugInRef self, CMIOStreamID stream);
    OSStatus (*StreamDeckJog)(CMIOHardwarePlugInRef self, CMIOStreamID stream, int32_t speed);
    OSStatus (*StreamDeckCueTo)(CMIOHardwarePlugInRef self, CMIOStreamID stream, double frameNumber,
                                Boolean playOnCue);
};

#ifdef __cplusplus
static_assert(sizeof(CMIOHardwarePlugInInterface) == 24 * sizeof(void*),
              "the plug-in table is one reserved word and 23 function pointers");
static_assert(sizeof(CFUUIDBytes) == 16, "interface identifiers are 16 bytes");
#else
_Static_assert(sizeof(CMIOHardwarePlugInInterface) == 24 * sizeof(void*),
               "the plug-in table is one reserved word and 23 function pointers");
#endif

LUMIVAR_EXTERN_C_END
