/*
 * Defines the string constants used as keys and values in a description's extensions dictionary.
 */
#include "platform/frameworks/format_description_keys.h"

#include "platform/frameworks/internal/constant_string.h"

using lumivar::platform::constantString;

const CFStringRef kCMFormatDescriptionExtension_FieldCount = constantString("FieldCount");
const CFStringRef kCMFormatDescriptionExtension_ColorPrimaries = constantString("ColorPrimaries");
const CFStringRef kCMFormatDescriptionColorPrimaries_ITU_R_709_2 = constantString("ITU_R_709_2");
const CFStringRef kCMFormatDescriptionExtension_TransferFunction =
    constantString("TransferFunction");
// Has the same text as the color primaries value above but is a constant of its own, so each key
// is paired with a value named after it.
const CFStringRef kCMFormatDescriptionTransferFunction_ITU_R_709_2 = constantString("ITU_R_709_2");
const CFStringRef kCMFormatDescriptionExtension_YCbCrMatrix = constantString("YCbCrMatrix");
const CFStringRef kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4 = constantString("ITU_R_601_4");
const CFStringRef kCMFormatDescriptionExtension_FormatName = constantString("FormatName");
