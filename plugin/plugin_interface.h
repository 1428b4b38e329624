// pluginInterface: the plug-in's interface reference, the address of a cell holding the address
// of the table of 23 slots (word 0 reserved and null). Built once, on first use, and never freed;
// every call returns the same reference.
#pragma once

#include "platform/frameworks/cmio_hardware_plugin.h"

namespace lumivar {

[[nodiscard]] CMIOHardwarePlugInRef pluginInterface() noexcept;

}  // namespace lumivar
