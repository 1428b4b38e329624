// The plug-in's five property slots, called through its interface table on a plug-in started
// once per process (no phones: LUMIVAR_PEERS is empty, libusbmuxd points at no daemon). Each
// input is a run of calls: which slot, which object (mostly the published ones), which selector
// (mostly ones the objects know), any scope and element, any size, null pointers where a client
// may pass them, and for writes either raw bytes or, for the format-description slot, a null or a
// valid object reference. A client that passes a dangling reference breaks its own process as it
// would with the platform's plug-ins, so such pointers are not tried.
//
// Checked after every call: the status is one the slots may give, nothing is written beyond the
// size the caller named, the frame rate stays usable for the black picture, and the current
// format stays a format description. Every reference read is released, so the leak checker sees
// anything the plug-in hands out twice or keeps by mistake.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_array.h"
#include "platform/frameworks/cf_base.h"
#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_string.h"
#include "platform/frameworks/cmio_object.h"
#include "platform/frameworks/cmio_properties.h"
#include "platform/frameworks/format_description.h"
#include "plugin/plugin_interface.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr CMIOObjectPropertySelector kSelectors[] = {
    kCMIOObjectPropertyName,
    kCMIOObjectPropertyManufacturer,
    kCMIODevicePropertyDeviceUID,
    kCMIODevicePropertyModelUID,
    kCMIODevicePropertyTransportType,
    kCMIODevicePropertyDeviceIsAlive,
    kCMIODevicePropertyDeviceIsRunning,
    kCMIODevicePropertyDeviceIsRunningSomewhere,
    kCMIODevicePropertyDeviceCanBeDefaultDevice,
    kCMIODevicePropertyCanProcessAVCCommand,
    kCMIODevicePropertyCanProcessRS422Command,
    kCMIODevicePropertyHogMode,
    kCMIODevicePropertyStreams,
    kCMIODevicePropertyExcludeNonDALAccess,
    kCMIODevicePropertyDeviceMaster,
    kCMIOStreamPropertyTerminalType,
    kCMIOStreamPropertyStartingChannel,
    kCMIOStreamPropertyLatency,
    kCMIOStreamPropertyFormatDescription,
    kCMIOStreamPropertyFormatDescriptions,
    kCMIOStreamPropertyDirection,
    kCMIOStreamPropertyFrameRate,
    kCMIOStreamPropertyFrameRates,
    kCMIOStreamPropertyClock,
    kCMIOObjectPropertyClass,  // known to clients, absent here
    kCMIOObjectPropertyOwner,
    kCMIODevicePropertyPlugIn,
};

// Selectors whose value goes out as one reference the reader owns.
bool readsAsReference(CMIOObjectPropertySelector selector) {
    switch (selector) {
        case kCMIOObjectPropertyName:
        case kCMIOObjectPropertyManufacturer:
        case kCMIODevicePropertyDeviceUID:
        case kCMIODevicePropertyModelUID:
        case kCMIOStreamPropertyFormatDescription:
        case kCMIOStreamPropertyFormatDescriptions:
        case kCMIOStreamPropertyClock:
            return true;
        default:
            return false;
    }
}

bool knownStatus(OSStatus status) {
    return status == noErr || status == kCMIOHardwareBadObjectError ||
           status == kCMIOHardwareBadPropertySizeError ||
           status == kCMIOHardwareIllegalOperationError;
}

// Odd doubles for the frame rate, beside whatever bytes the input brings.
const double kRates[] = {30.0,     29.97,     0.0,        -1.0,       0.999999,     1.0,
                         1e300,    1e-300,    21474836.0, 21474837.0, 4294967296.0, NAN,
                         INFINITY, -INFINITY, -0.0,       5e-324};

// An SPS and a PPS of a 160 x 90 libx264 stream, for a description of another kind.
const uint8_t kSps[] = {0x67, 0xf4, 0x00, 0x0a, 0x91, 0x96, 0x82, 0xc4, 0xec, 0x04, 0x40, 0x00,
                        0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x05, 0x03, 0xc4, 0x89, 0xa8};
const uint8_t kPps[] = {0x68, 0xce, 0x0f, 0x19, 0x20};

struct Plugin {
    CMIOHardwarePlugInRef ref = nullptr;
    CMIOObjectID pluginID = 0;
    CMIOObjectID deviceID = 0;
    CMIOObjectID streamID = 0;
    // Valid references a client could write to 'pft ': the stream's formats, an H.264 one and
    // objects of other types. Kept for the whole run.
    std::vector<CFTypeRef> references;

    const CMIOHardwarePlugInInterface& table() const { return **ref; }
};

// Never destroyed: the references it keeps stay reachable for the leak check at exit.
Plugin& plugin() {
    static auto* instance = new Plugin;
    return *instance;
}

void heard(void* refCon, CMIOHardwarePlugInRef, CMIOObjectID owner, uint32_t count,
           const CMIOObjectID* published, uint32_t, const CMIOObjectID*) {
    auto* p = static_cast<Plugin*>(refCon);
    if (count == 0) {
        return;
    }
    (owner == kCMIOObjectSystemObject ? p->deviceID : p->streamID) = published[0];
}

void collectReferences(Plugin& p) {
    const CMIOObjectPropertyAddress formats{kCMIOStreamPropertyFormatDescriptions, 0, 0};
    CFArrayRef array = nullptr;
    uint32_t used = 0;
    check(p.table().ObjectGetPropertyData(p.ref, p.streamID, &formats, 0, nullptr, sizeof array,
                                          &used, &array) == noErr &&
          array != nullptr);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        p.references.push_back(CFRetain(CFArrayGetValueAtIndex(array, i)));
    }
    CFRelease(array);

    const uint8_t* sets[] = {kSps, kPps};
    const size_t sizes[] = {sizeof kSps, sizeof kPps};
    CMFormatDescriptionRef h264 = nullptr;
    if (CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, sets, sizes, 4,
                                                            &h264) == noErr) {
        p.references.push_back(h264);
    }
    // Small and odd sizes of the stream's own kind.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 7}, std::pair{4096, 2}}) {
        CMFormatDescriptionRef odd = nullptr;
        if (CMVideoFormatDescriptionCreate(kCFAllocatorDefault, 0x34323076, w, h, nullptr, &odd) ==
            noErr) {
            p.references.push_back(odd);
        }
    }
    // Valid references that are no format description.
    p.references.push_back(
        CFStringCreateWithCString(kCFAllocatorDefault, "not a format", kCFStringEncodingUTF8));
    const int32_t number = 42;
    p.references.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number));
}

// Reads the input front to back; past its end every read gives zeros.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }
    void bytes(void* out, size_t count) {
        auto* target = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) {
            target[i] = byte();
        }
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

CMIOObjectID pickObject(Input& in, const Plugin& p) {
    switch (in.byte() % 8) {
        case 0:
        case 1:
            return p.streamID;
        case 2:
        case 3:
            return p.deviceID;
        case 4:
            return p.pluginID;
        case 5:
            return kCMIOObjectSystemObject;
        case 6:
            return kCMIOObjectUnknown;
        default:
            return in.u32();
    }
}

CMIOObjectPropertySelector pickSelector(Input& in) {
    const uint8_t choice = in.byte();
    if (choice < 240) {
        return kSelectors[choice % std::size(kSelectors)];
    }
    return in.u32();
}

uint32_t pickSize(Input& in) {
    static constexpr uint32_t kSizes[] = {0, 1, 3, 4, 5, 7, 8, 9, 16, 39, 40, 41, 64};
    const uint8_t choice = in.byte();
    if (choice < 240) {
        return kSizes[choice % std::size(kSizes)];
    }
    return in.byte();  // up to 255
}

// A buffer larger than the size the caller names, with a guard pattern behind it.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

struct Buffer {
    explicit Buffer(uint32_t named) : bytes(named + kGuard, kGuardByte), size(named) {}
    bool guardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != kGuardByte) {
                return false;
            }
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    uint32_t size;
};

void callHasProperty(Input& in, const Plugin& p, CMIOObjectID object,
                     const CMIOObjectPropertyAddress* address) {
    (void)in;
    const Boolean has = p.table().ObjectHasProperty(p.ref, object, address);
    check(has == 0 || has == 1);
}

void callIsSettable(Input& in, const Plugin& p, CMIOObjectID object,
                    const CMIOObjectPropertyAddress* address) {
    Boolean settable = 7;
    const bool passNull = in.byte() % 4 == 0;
    const OSStatus status =
        p.table().ObjectIsPropertySettable(p.ref, object, address, passNull ? nullptr : &settable);
    check(knownStatus(status));
    check(passNull || status != noErr || settable == 0 || settable == 1);
}

void callGetSize(Input& in, const Plugin& p, CMIOObjectID object,
                 const CMIOObjectPropertyAddress* address) {
    uint32_t size = 0xDEADBEEF;
    const bool passNull = in.byte() % 4 == 0;
    const OSStatus status = p.table().ObjectGetPropertyDataSize(p.ref, object, address, 0, nullptr,
                                                                passNull ? nullptr : &size);
    check(knownStatus(status));
    // Nothing the plug-in holds is larger than the frame-rate list.
    check(passNull || status != noErr || size <= 40);
}

void callGetData(Input& in, const Plugin& p, CMIOObjectID object,
                 const CMIOObjectPropertyAddress* address) {
    Buffer buffer(pickSize(in));
    const uint8_t flags = in.byte();
    const bool nullData = flags % 8 == 0;
    const bool nullUsed = (flags >> 3) % 4 == 0;
    uint32_t used = 0xDEADBEEF;
    const OSStatus status = p.table().ObjectGetPropertyData(
        p.ref, object, address, 0, nullptr, buffer.size, nullUsed ? nullptr : &used,
        nullData ? nullptr : buffer.bytes.data());
    check(knownStatus(status));
    check(buffer.guardIntact());
    if (status != noErr || nullData) {
        return;
    }
    check(nullUsed || used <= buffer.size);
    // Without dataUsed the reader still owns what was written; the untouched guard pattern
    // tells that nothing was.
    const bool written = nullUsed ? buffer.bytes[0] != kGuardByte || buffer.bytes[7] != kGuardByte
                                  : used == sizeof(CFTypeRef);
    if (written && buffer.size >= sizeof(CFTypeRef) && readsAsReference(address->mSelector)) {
        CFTypeRef ref = nullptr;
        std::memcpy(&ref, buffer.bytes.data(), sizeof ref);
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
}

void callSetData(Input& in, const Plugin& p, CMIOObjectID object,
                 const CMIOObjectPropertyAddress* address) {
    Buffer buffer(pickSize(in));
    const uint8_t kind = in.byte();
    const bool nullData = kind % 16 == 0;
    if (address != nullptr && address->mSelector == kCMIOStreamPropertyFormatDescription) {
        // Only null or a valid reference, as discussed above.
        const size_t choice = in.byte() % (p.references.size() + 1);
        const CFTypeRef ref = choice == p.references.size() ? nullptr : p.references[choice];
        std::memcpy(buffer.bytes.data(), &ref, std::min<size_t>(sizeof ref, buffer.bytes.size()));
    } else if (address != nullptr && address->mSelector == kCMIOStreamPropertyFrameRate &&
               kind % 2 == 0) {
        const double rate = kRates[in.byte() % std::size(kRates)];
        std::memcpy(buffer.bytes.data(), &rate, std::min<size_t>(sizeof rate, buffer.bytes.size()));
    } else {
        in.bytes(buffer.bytes.data(), buffer.size);
    }
    const OSStatus status = p.table().ObjectSetPropertyData(
        p.ref, object, address, 0, nullptr, buffer.size, nullData ? nullptr : buffer.bytes.data());
    check(knownStatus(status));
}

// The stream's frame rate and format, as a client would read them next.
void checkStreamState(const Plugin& p) {
    const CMIOObjectPropertyAddress rate{kCMIOStreamPropertyFrameRate, 0, 0};
    double value = 0;
    uint32_t used = 0;
    check(p.table().ObjectGetPropertyData(p.ref, p.streamID, &rate, 0, nullptr, sizeof value, &used,
                                          &value) == noErr);
    check(used == sizeof value && std::isfinite(value) && value >= 1);

    const CMIOObjectPropertyAddress format{kCMIOStreamPropertyFormatDescription, 0, 0};
    CMFormatDescriptionRef description = nullptr;
    check(p.table().ObjectGetPropertyData(p.ref, p.streamID, &format, 0, nullptr,
                                          sizeof description, &used, &description) == noErr);
    check(description != nullptr && CFGetTypeID(description) == CMFormatDescriptionGetTypeID());
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(description);
    check(size.width > 0 && size.height > 0);
    CFRelease(description);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LUMIVAR_PEERS", "", 1);
    setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent", 1);
    Plugin& p = plugin();
    p.ref = lumivar::pluginInterface();
    lumivarCMIOSetObjectsPublishedAndDiedHandler(p.ref, heard, &p);
    check(CMIOObjectCreate(p.ref, kCMIOObjectSystemObject, kCMIOPlugInClassID, &p.pluginID) ==
          noErr);
    check(p.table().InitializeWithObjectID(p.ref, p.pluginID) == noErr);
    check(p.deviceID != 0 && p.streamID != 0);
    collectReferences(p);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Plugin& p = plugin();
    if (p.ref == nullptr) {
        // The replay driver has no initialise hook.
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    Input in(data, size);
    for (int calls = 0; calls < 64 && !in.empty(); ++calls) {
        const uint8_t slot = in.byte();
        const CMIOObjectID object = pickObject(in, p);
        CMIOObjectPropertyAddress address{pickSelector(in), kCMIOObjectPropertyScopeGlobal,
                                          kCMIOObjectPropertyElementMain};
        if (in.byte() % 4 == 0) {
            address.mScope = in.u32();
            address.mElement = in.u32();
        }
        const CMIOObjectPropertyAddress* passed = in.byte() % 16 == 0 ? nullptr : &address;
        switch (slot % 5) {
            case 0:
                callHasProperty(in, p, object, passed);
                break;
            case 1:
                callIsSettable(in, p, object, passed);
                break;
            case 2:
                callGetSize(in, p, object, passed);
                break;
            case 3:
                callGetData(in, p, object, passed);
                break;
            default:
                callSetData(in, p, object, passed);
                break;
        }
    }
    checkStreamState(p);
    return 0;
}
