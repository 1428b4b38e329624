// The camera object system: plug-ins obtain identifiers for the objects they make and announce
// which objects appeared and which went away. Identifiers are unique within the process, never
// kCMIOObjectUnknown (0) nor kCMIOObjectSystemObject (1). All calls are safe from any thread.
//
// Host side: the process that loads a plug-in makes the plug-in object's own identifier with
// CMIOObjectCreate(plugin, kCMIOObjectSystemObject, kCMIOPlugInClassID, &id) before it calls the
// plug-in's InitializeWithObjectID, registers a handler to hear of publications, and may read
// back what was recorded about any object.
#pragma once

#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cmio_hardware_plugin.h"
#include "platform/frameworks/cmio_types.h"

LUMIVAR_EXTERN_C_BEGIN

// A new identifier for an object of classID owned by owningObjectID (kCMIOObjectSystemObject or
// an identifier made here before). A NULL plugin or out-pointer is kCMPlatformParamErr; an
// unknown owner is kCMIOHardwareBadObjectError. On failure *objectOut is left untouched.
LUMIVAR_PLATFORM_API OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef plugin,
                                               CMIOObjectID owningObjectID, CMIOClassID classID,
                                               CMIOObjectID* objectOut);

// Records that the listed objects were published and that the dead ones went away, then tells
// the host's handler (below) before returning. Every listed object must have been made by the
// same plugin with CMIOObjectCreate (else kCMIOHardwareBadObjectError, and nothing is recorded);
// a count above 0 with a NULL list is kCMPlatformParamErr.
LUMIVAR_PLATFORM_API OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef plugin,
                                                          CMIOObjectID owningObjectID,
                                                          uint32_t numberPublishedCMIOObjects,
                                                          const CMIOObjectID* publishedCMIOObjects,
                                                          uint32_t numberDeadCMIOObjects,
                                                          const CMIOObjectID* deadCMIOObjects);

// ---- Host side -----------------------------------------------------------------------------

// Hears one successful CMIOObjectsPublishedAndDied call; the lists are valid during the call.
typedef void (*LumivarCMIOObjectsPublishedAndDiedProc)(void* refCon, CMIOHardwarePlugInRef plugin,
                                                       CMIOObjectID owningObjectID,
                                                       uint32_t numberPublished,
                                                       const CMIOObjectID* published,
                                                       uint32_t numberDead,
                                                       const CMIOObjectID* dead);

// Installs the handler for one plugin reference, or with plugin NULL the process-wide handler
// that hears every plugin without one of its own. A NULL proc removes it. Handlers are called one
// at a time, on the thread that publishes; once this call returns, a replaced handler is not
// called any more. A handler may call the object system itself (also this call).
LUMIVAR_PLATFORM_API void lumivarCMIOSetObjectsPublishedAndDiedHandler(
    CMIOHardwarePlugInRef plugin, LumivarCMIOObjectsPublishedAndDiedProc proc, void* refCon);

// What the object system recorded about one object.
typedef struct {
    CMIOHardwarePlugInRef plugin;  // the plugin that made it
    CMIOObjectID owningObjectID;
    CMIOClassID classID;
    Boolean published;  // published and not since reported dead
    Boolean dead;       // reported dead
} LumivarCMIOObjectInfo;

// kCMIOHardwareBadObjectError for an identifier never handed out; kCMPlatformParamErr for NULL.
LUMIVAR_PLATFORM_API OSStatus lumivarCMIOObjectGetInfo(CMIOObjectID objectID,
                                                       LumivarCMIOObjectInfo* infoOut);

// ---- Test hooks ------------------------------------------------------------------------------
// Make a later call fail with status, for tests of how a plug-in handles failures: the call
// after `afterCalls` further calls that would have succeeded returns status, writes nothing and
// records nothing; the hook is then spent. A status of noErr disarms it. Process-wide.

LUMIVAR_PLATFORM_API void lumivarTestFailObjectCreate(OSStatus status, uint32_t afterCalls);
LUMIVAR_PLATFORM_API void lumivarTestFailObjectsPublishedAndDied(OSStatus status,
                                                                 uint32_t afterCalls);
// The next call that would have succeeded fails (afterCalls 0).
LUMIVAR_PLATFORM_API void lumivarTestFailNextObjectCreate(OSStatus status);
LUMIVAR_PLATFORM_API void lumivarTestFailNextObjectsPublishedAndDied(OSStatus status);

LUMIVAR_EXTERN_C_END
