// The plug-in interface's layout and constants are fixed by the platform: a host finds each slot
// at its word index, and each constant is its four-character code. Checked when this file
// compiles.
#include "platform/frameworks/cmio_hardware_plugin.h"

#include <cstddef>
#include <cstdint>

#include "platform/frameworks/cmio_properties.h"

namespace {

constexpr size_t word(size_t index) {
    return index * sizeof(void*);
}

static_assert(offsetof(CMIOHardwarePlugInInterface, _reserved) == word(0));
static_assert(offsetof(CMIOHardwarePlugInInterface, QueryInterface) == word(1));
static_assert(offsetof(CMIOHardwarePlugInInterface, Release) == word(3));
static_assert(offsetof(CMIOHardwarePlugInInterface, InitializeWithObjectID) == word(5));
static_assert(offsetof(CMIOHardwarePlugInInterface, ObjectShow) == word(7));
static_assert(offsetof(CMIOHardwarePlugInInterface, ObjectGetPropertyData) == word(11));
static_assert(offsetof(CMIOHardwarePlugInInterface, DeviceStartStream) == word(15));
static_assert(offsetof(CMIOHardwarePlugInInterface, DeviceProcessRS422Command) == word(18));
static_assert(offsetof(CMIOHardwarePlugInInterface, StreamCopyBufferQueue) == word(19));
static_assert(offsetof(CMIOHardwarePlugInInterface, StreamDeckCueTo) == word(23));
static_assert(sizeof(CMIOHardwarePlugInInterface) == word(24));

// A mistyped hex digit in a constant shows here.
constexpr uint32_t code(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

static_assert(kCMIOPlugInClassID == code("aplg"));
static_assert(kCMIODeviceClassID == code("adev"));
static_assert(kCMIOStreamClassID == code("astr"));
static_assert(kCMIOObjectClassID == code("aobj"));
static_assert(kCMIOSystemObjectClassID == code("asys"));
static_assert(kCMIOObjectPropertyScopeGlobal == code("glob"));
static_assert(kCMIOObjectPropertyScopeWildcard == code("****"));
static_assert(kCMIODevicePropertyScopeInput == code("inpt"));
static_assert(kCMIODevicePropertyScopeOutput == code("outp"));
static_assert(static_cast<uint32_t>(kCMIOHardwareIllegalOperationError) == code("nope"));
static_assert(static_cast<uint32_t>(kCMIOHardwareBadObjectError) == code("!obj"));
static_assert(static_cast<uint32_t>(kCMIOHardwareBadPropertySizeError) == code("!siz"));
static_assert(static_cast<uint32_t>(kCMIOHardwareUnknownPropertyError) == code("who?"));
static_assert(static_cast<uint32_t>(kCMIOHardwareUnspecifiedError) == code("what"));
static_assert(static_cast<uint32_t>(kCMIOHardwareNotRunningError) == code("stop"));
static_assert(static_cast<uint32_t>(kCMIOHardwareBadDeviceError) == code("!dev"));
static_assert(static_cast<uint32_t>(kCMIOHardwareBadStreamError) == code("!str"));
static_assert(static_cast<uint32_t>(kCMIOHardwareUnsupportedOperationError) == code("unop"));
static_assert(static_cast<uint32_t>(kCMIODeviceUnsupportedFormatError) == code("!dat"));
static_assert(static_cast<uint32_t>(kCMIODevicePermissionsError) == code("!hog"));
static_assert(kCMIOObjectPropertyClass == code("clas"));
static_assert(kCMIOObjectPropertyOwner == code("stdv"));
static_assert(kCMIOObjectPropertyOwnedObjects == code("ownd"));
static_assert(kCMIOObjectPropertyName == code("lnam"));
static_assert(kCMIOObjectPropertyManufacturer == code("lmak"));
static_assert(kCMIODevicePropertyPlugIn == code("plug"));
static_assert(kCMIODevicePropertyDeviceUID == code("uid "));
static_assert(kCMIODevicePropertyModelUID == code("muid"));
static_assert(kCMIODevicePropertyTransportType == code("tran"));
static_assert(kCMIODevicePropertyDeviceIsAlive == code("livn"));
static_assert(kCMIODevicePropertyDeviceIsRunning == code("goin"));
static_assert(kCMIODevicePropertyDeviceIsRunningSomewhere == code("gone"));
static_assert(kCMIODevicePropertyDeviceCanBeDefaultDevice == code("dflt"));
static_assert(kCMIODevicePropertyHogMode == code("oink"));
static_assert(kCMIODevicePropertyLatency == code("ltnc"));
static_assert(kCMIODevicePropertyStreams == code("stm#"));
static_assert(kCMIODevicePropertyCanProcessAVCCommand == code("pmac"));
static_assert(kCMIODevicePropertyCanProcessRS422Command == code("r422"));
static_assert(kCMIODevicePropertyExcludeNonDALAccess == code("ixna"));
static_assert(kCMIODevicePropertyDeviceMaster == code("pmnh"));
static_assert(kIOAudioDeviceTransportTypeVirtual == code("virt"));
static_assert(kCMIOStreamPropertyDirection == code("sdir"));
static_assert(kCMIOStreamPropertyTerminalType == code("term"));
static_assert(kCMIOStreamPropertyStartingChannel == code("schn"));
static_assert(kCMIOStreamPropertyLatency == code("ltnc"));
static_assert(kCMIOStreamPropertyFormatDescription == code("pft "));
static_assert(kCMIOStreamPropertyFormatDescriptions == code("pfta"));
static_assert(kCMIOStreamPropertyFrameRate == code("nfrt"));
static_assert(kCMIOStreamPropertyFrameRates == code("nfr#"));
static_assert(kCMIOStreamPropertyClock == code("pmcl"));

}  // namespace
