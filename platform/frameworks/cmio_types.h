// The camera object system's basic vocabulary: object and class identifiers, property addresses
// with their scopes and elements, the well-known objects and classes, and the status codes that
// camera calls and plug-in slots return.
#pragma once

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

typedef uint32_t CMIOObjectID;
typedef CMIOObjectID CMIODeviceID;
typedef CMIOObjectID CMIOStreamID;
typedef uint32_t CMIOClassID;
typedef uint32_t CMIOObjectPropertySelector;
typedef uint32_t CMIOObjectPropertyScope;
typedef uint32_t CMIOObjectPropertyElement;

// Which property of an object a call means. Selector, scope and element are four-character codes
// or plain numbers.
typedef struct {
    CMIOObjectPropertySelector mSelector;
    CMIOObjectPropertyScope mScope;
    CMIOObjectPropertyElement mElement;
} CMIOObjectPropertyAddress;

// Well-known objects: 0 names no object; 1 is the camera system itself, the owner of every
// plug-in's top-level objects.
enum {
    kCMIOObjectUnknown = 0,
    kCMIOObjectSystemObject = 1,
};

// Classes of objects.
enum {
    kCMIOObjectClassID = 0x616F626A,        // 'aobj'
    kCMIOSystemObjectClassID = 0x61737973,  // 'asys'
    kCMIOPlugInClassID = 0x61706C67,        // 'aplg'
    kCMIODeviceClassID = 0x61646576,        // 'adev'
    kCMIOStreamClassID = 0x61737472,        // 'astr'
};

// Scopes and elements of property addresses.
enum {
    kCMIOObjectPropertyScopeGlobal = 0x676C6F62,    // 'glob'
    kCMIOObjectPropertyScopeWildcard = 0x2A2A2A2A,  // '****'
    kCMIODevicePropertyScopeInput = 0x696E7074,     // 'inpt'
    kCMIODevicePropertyScopeOutput = 0x6F757470,    // 'outp'
    kCMIOObjectPropertyElementMaster = 0,
    kCMIOObjectPropertyElementMain = 0,
};
#define kCMIOObjectPropertyElementWildcard ((CMIOObjectPropertyElement)0xFFFFFFFFu)

// Status codes of camera calls and plug-in slots.
enum {
    kCMIOHardwareNoError = 0,
    kCMIOHardwareNotRunningError = 0x73746F70,            // 'stop'
    kCMIOHardwareUnspecifiedError = 0x77686174,           // 'what'
    kCMIOHardwareUnknownPropertyError = 0x77686F3F,       // 'who?'
    kCMIOHardwareBadPropertySizeError = 0x2173697A,       // '!siz'
    kCMIOHardwareIllegalOperationError = 0x6E6F7065,      // 'nope'
    kCMIOHardwareBadObjectError = 0x216F626A,             // '!obj'
    kCMIOHardwareBadDeviceError = 0x21646576,             // '!dev'
    kCMIOHardwareBadStreamError = 0x21737472,             // '!str'
    kCMIOHardwareUnsupportedOperationError = 0x756E6F70,  // 'unop'
    kCMIODeviceUnsupportedFormatError = 0x21646174,       // '!dat'
    kCMIODevicePermissionsError = 0x21686F67,             // '!hog'
};

LUMIVAR_EXTERN_C_END
