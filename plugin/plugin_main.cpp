// The bundle's factory, the one symbol the shared object exports: the camera service calls it
// once it has loaded the bundle, for any requested type, and gets the plug-in's interface.
#include "platform/frameworks/cmio_hardware_plugin.h"
#include "platform/system/log.h"
#include "plugin/plugin_interface.h"

extern "C" __attribute__((visibility("default"))) void* lumivarPluginMain(
    CFAllocatorRef /*allocator*/, CFUUIDRef /*requestedTypeUUID*/) {
    try {
        NSLog("lumivarPluginMain");
    } catch (...) {
        // The interface is handed out even when the line could not be written.
    }
    return lumivar::pluginInterface();
}
