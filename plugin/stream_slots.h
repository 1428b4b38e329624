// The three stream slots of the interface table: start, stop, and handing out the stream's
// simple queue. Each finds the stream in objectRegistry.
#pragma once

#include "platform/frameworks/cmio_hardware_plugin.h"

namespace lumivar {

OSStatus deviceStartStream(CMIOHardwarePlugInRef plugin, CMIODeviceID device, CMIOStreamID stream);
OSStatus deviceStopStream(CMIOHardwarePlugInRef plugin, CMIODeviceID device, CMIOStreamID stream);
OSStatus streamCopyBufferQueue(CMIOHardwarePlugInRef plugin, CMIOStreamID stream,
                               CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                               void* queueAlteredRefCon, CMSimpleQueueRef* queue);

}  // namespace lumivar
