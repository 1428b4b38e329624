// The five property slots of the interface table: they find the object in objectRegistry and
// route the call to it, after checking, in this order, the address, the object and the data
// pointer. Qualifiers are ignored.
#pragma once

#include "platform/frameworks/cmio_hardware_plugin.h"

namespace lumivar {

Boolean objectHasProperty(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                          const CMIOObjectPropertyAddress* address);
OSStatus objectIsPropertySettable(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                                  const CMIOObjectPropertyAddress* address, Boolean* isSettable);
OSStatus objectGetPropertyDataSize(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                                   const CMIOObjectPropertyAddress* address,
                                   uint32_t qualifierDataSize, const void* qualifierData,
                                   uint32_t* dataSize);
OSStatus objectGetPropertyData(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                               const CMIOObjectPropertyAddress* address, uint32_t qualifierDataSize,
                               const void* qualifierData, uint32_t dataSize, uint32_t* dataUsed,
                               void* data);
OSStatus objectSetPropertyData(CMIOHardwarePlugInRef plugin, CMIOObjectID objectID,
                               const CMIOObjectPropertyAddress* address, uint32_t qualifierDataSize,
                               const void* qualifierData, uint32_t dataSize, const void* data);

}  // namespace lumivar
