// A stand-in plug-in executable for the bundle loader's tests: one factory that hands out a
// table of the right shape whose slots only return an error, and one that hands out nothing.
#include "platform/frameworks/cmio_hardware_plugin.h"

namespace {

HRESULT queryInterface(void*, REFIID, LPVOID* interface) {
    if (interface != nullptr) {
        *interface = nullptr;
    }
    return kCMIOHardwareIllegalOperationError;
}

ULONG count(void*) {
    return 0;
}

CMIOHardwarePlugInInterface table = [] {
    CMIOHardwarePlugInInterface t{};
    t.QueryInterface = queryInterface;
    t.AddRef = count;
    t.Release = count;
    return t;
}();
CMIOHardwarePlugInInterface* cell = &table;

}  // namespace

extern "C" __attribute__((visibility("default"))) void* fixturePluginMain(CFAllocatorRef,
                                                                          CFUUIDRef) {
    return &cell;
}

extern "C" __attribute__((visibility("default"))) void* fixtureNullFactory(CFAllocatorRef,
                                                                           CFUUIDRef) {
    return nullptr;
}
