/*
 * Pins the binary interface between plug-in and host to fixed numbers. One test compares the
 * offsets of chosen slots and the size of the function table with word positions, the other
 * compares the constants with the four characters they stand for. Both run through a table and
 * name the failing row in the trace.
 */
#include "platform/cmio_hardware_plugin.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/cmio_properties.h"

namespace {

// Where a host finds each slot: the word index of the platform's layout.
TEST(CMIOHardwarePlugIn, SlotsSitAtThePlatformsWordIndices) {
    // A member of the interface with its expected position, counted in pointers from the start of
    // the structure.
    struct Slot {
        const char* name;
        size_t offset;
        size_t word;
    };
    // A sample spread over the table is enough: a slot added or dropped shifts the ones behind it,
    // so the next sampled slot shows the error.
    const Slot slots[] = {
        {"_reserved", offsetof(CMIOHardwarePlugInInterface, _reserved), 0},
        {"QueryInterface", offsetof(CMIOHardwarePlugInInterface, QueryInterface), 1},
        {"Release", offsetof(CMIOHardwarePlugInInterface, Release), 3},
        {"InitializeWithObjectID", offsetof(CMIOHardwarePlugInInterface, InitializeWithObjectID),
         5},
        {"ObjectShow", offsetof(CMIOHardwarePlugInInterface, ObjectShow), 7},
        {"ObjectGetPropertyData", offsetof(CMIOHardwarePlugInInterface, ObjectGetPropertyData), 11},
        {"DeviceStartStream", offsetof(CMIOHardwarePlugInInterface, DeviceStartStream), 15},
        {"DeviceProcessRS422Command",
         offsetof(CMIOHardwarePlugInInterface, DeviceProcessRS422Command), 18},
        {"StreamCopyBufferQueue", offsetof(CMIOHardwarePlugInInterface, StreamCopyBufferQueue), 19},
        {"StreamDeckCueTo", offsetof(CMIOHardwarePlugInInterface, StreamDeckCueTo), 23},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.name);
        // With pointers of 8 bytes, ObjectGetPropertyData at word 11 must sit at byte 88.
        EXPECT_EQ(s.offset, s.word * sizeof(void*));
    }
    // The last slot is word 23, so the table is 24 pointers long, 192 bytes with 8-byte pointers.
    // This catches anything added after StreamDeckCueTo.
    EXPECT_EQ(sizeof(CMIOHardwarePlugInInterface), 24 * sizeof(void*));
}

// The constants are four-character codes; a mistyped hex digit shows here.
uint32_t code(const char (&text)[5]) {
    // The first character lands in the highest byte: "glob" is 67 6C 6F 62 in hex and gives
    // 0x676C6F62. Going through unsigned char keeps a character above 0x7F from being
    // sign-extended into the higher bytes, and widening before the shift keeps the top one out of
    // the sign bit of an int.
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

TEST(CMIOHardwarePlugIn, ConstantsAreTheirFourCharacterCodes) {
    struct Constant {
        uint32_t value;
        // Four characters and the terminating zero, the size code() asks for. A longer literal
        // does not compile, but a shorter one would be filled up with zeros, so codes such as "uid
        // " and "pft " need their trailing space.
        const char text[5];
    };
    // The error constants are cast so that they compare as unsigned with what code() returns.
    // Codes need not be unique across the table: the latency of a device and that of a stream are
    // both "ltnc".
    const Constant constants[] = {
        {kCMIOPlugInClassID, "aplg"},
        {kCMIODeviceClassID, "adev"},
        {kCMIOStreamClassID, "astr"},
        {kCMIOObjectClassID, "aobj"},
        {kCMIOSystemObjectClassID, "asys"},
        {kCMIOObjectPropertyScopeGlobal, "glob"},
        {kCMIOObjectPropertyScopeWildcard, "****"},
        {kCMIODevicePropertyScopeInput, "inpt"},
        {kCMIODevicePropertyScopeOutput, "outp"},
        {static_cast<uint32_t>(kCMIOHardwareIllegalOperationError), "nope"},
        {static_cast<uint32_t>(kCMIOHardwareBadObjectError), "!obj"},
        {static_cast<uint32_t>(kCMIOHardwareBadPropertySizeError), "!siz"},
        {static_cast<uint32_t>(kCMIOHardwareUnknownPropertyError), "who?"},
        {static_cast<uint32_t>(kCMIOHardwareUnspecifiedError), "what"},
        {static_cast<uint32_t>(kCMIOHardwareNotRunningError), "stop"},
        {static_cast<uint32_t>(kCMIOHardwareBadDeviceError), "!dev"},
        {static_cast<uint32_t>(kCMIOHardwareBadStreamError), "!str"},
        {static_cast<uint32_t>(kCMIOHardwareUnsupportedOperationError), "unop"},
        {static_cast<uint32_t>(kCMIODeviceUnsupportedFormatError), "!dat"},
        {static_cast<uint32_t>(kCMIODevicePermissionsError), "!hog"},
        {kCMIOObjectPropertyClass, "clas"},
        {kCMIOObjectPropertyOwner, "stdv"},
        {kCMIOObjectPropertyOwnedObjects, "ownd"},
        {kCMIOObjectPropertyName, "lnam"},
        {kCMIOObjectPropertyManufacturer, "lmak"},
        {kCMIODevicePropertyPlugIn, "plug"},
        {kCMIODevicePropertyDeviceUID, "uid "},
        {kCMIODevicePropertyModelUID, "muid"},
        {kCMIODevicePropertyTransportType, "tran"},
        {kCMIODevicePropertyDeviceIsAlive, "livn"},
        {kCMIODevicePropertyDeviceIsRunning, "goin"},
        {kCMIODevicePropertyDeviceIsRunningSomewhere, "gone"},
        {kCMIODevicePropertyDeviceCanBeDefaultDevice, "dflt"},
        {kCMIODevicePropertyHogMode, "oink"},
        {kCMIODevicePropertyLatency, "ltnc"},
        {kCMIODevicePropertyStreams, "stm#"},
        {kCMIODevicePropertyCanProcessAVCCommand, "pmac"},
        {kCMIODevicePropertyCanProcessRS422Command, "r422"},
        {kCMIODevicePropertyExcludeNonDALAccess, "ixna"},
        {kCMIODevicePropertyDeviceMaster, "pmnh"},
        {kIOAudioDeviceTransportTypeVirtual, "virt"},
        {kCMIOStreamPropertyDirection, "sdir"},
        {kCMIOStreamPropertyTerminalType, "term"},
        {kCMIOStreamPropertyStartingChannel, "schn"},
        {kCMIOStreamPropertyLatency, "ltnc"},
        {kCMIOStreamPropertyFormatDescription, "pft "},
        {kCMIOStreamPropertyFormatDescriptions, "pfta"},
        {kCMIOStreamPropertyFrameRate, "nfrt"},
        {kCMIOStreamPropertyFrameRates, "nfr#"},
        {kCMIOStreamPropertyClock, "pmcl"},
    };
    for (const Constant& c : constants) {
        // The values are printed as plain numbers on a mismatch, so the trace supplies the text
        // that tells which row it was.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, code(c.text));
    }
}

}  // namespace
