// Property selectors of camera objects (plug-ins, devices, streams) and the values some of them
// take. A selector is a four-character code read as a big-endian 32-bit number.
#pragma once

#include "platform/frameworks/cmio_types.h"

LUMIVAR_EXTERN_C_BEGIN

// Every object.
enum {
    kCMIOObjectPropertyClass = 0x636C6173,         // 'clas'
    kCMIOObjectPropertyOwner = 0x73746476,         // 'stdv'
    kCMIOObjectPropertyOwnedObjects = 0x6F776E64,  // 'ownd'
    kCMIOObjectPropertyName = 0x6C6E616D,          // 'lnam'
    kCMIOObjectPropertyManufacturer = 0x6C6D616B,  // 'lmak'
};

// Devices.
enum {
    kCMIODevicePropertyPlugIn = 0x706C7567,                    // 'plug'
    kCMIODevicePropertyDeviceUID = 0x75696420,                 // 'uid '
    kCMIODevicePropertyModelUID = 0x6D756964,                  // 'muid'
    kCMIODevicePropertyTransportType = 0x7472616E,             // 'tran'
    kCMIODevicePropertyDeviceIsAlive = 0x6C69766E,             // 'livn'
    kCMIODevicePropertyDeviceIsRunning = 0x676F696E,           // 'goin'
    kCMIODevicePropertyDeviceIsRunningSomewhere = 0x676F6E65,  // 'gone'
    kCMIODevicePropertyDeviceCanBeDefaultDevice = 0x64666C74,  // 'dflt'
    kCMIODevicePropertyHogMode = 0x6F696E6B,                   // 'oink'
    kCMIODevicePropertyLatency = 0x6C746E63,                   // 'ltnc'
    kCMIODevicePropertyStreams = 0x73746D23,                   // 'stm#'
    kCMIODevicePropertyCanProcessAVCCommand = 0x706D6163,      // 'pmac'
    kCMIODevicePropertyCanProcessRS422Command = 0x72343232,    // 'r422'
    kCMIODevicePropertyExcludeNonDALAccess = 0x69786E61,       // 'ixna'
    kCMIODevicePropertyDeviceMaster = 0x706D6E68,              // 'pmnh'
};

// Lumivar's own, on its device: the applications that consume the camera, as the process that
// hosts the plug-in knows them (a camera service serving several applications). The value is a
// CFArrayRef of CFStringRef names, which the caller keeps; reading gives a new array the reader
// releases. A host that never writes it leaves the plug-in naming the process's application.
enum {
    kLumivarDevicePropertyClientApplications = 0x6C636170,  // 'lcap'
};

// Transport types ('tran'). A device that no hardware backs reports the virtual transport.
enum {
    kIOAudioDeviceTransportTypeVirtual = 0x76697274,  // 'virt'
};

// Streams.
enum {
    kCMIOStreamPropertyDirection = 0x73646972,           // 'sdir'
    kCMIOStreamPropertyTerminalType = 0x7465726D,        // 'term'
    kCMIOStreamPropertyStartingChannel = 0x7363686E,     // 'schn'
    kCMIOStreamPropertyLatency = 0x6C746E63,             // 'ltnc'
    kCMIOStreamPropertyFormatDescription = 0x70667420,   // 'pft '
    kCMIOStreamPropertyFormatDescriptions = 0x70667461,  // 'pfta'
    kCMIOStreamPropertyFrameRate = 0x6E667274,           // 'nfrt'
    kCMIOStreamPropertyFrameRates = 0x6E667223,          // 'nfr#'
    kCMIOStreamPropertyClock = 0x706D636C,               // 'pmcl'
};

LUMIVAR_EXTERN_C_END
