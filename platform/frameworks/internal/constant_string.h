// Process-wide constant strings (the platform's key constants): built on first use, never freed.
#pragma once

#include "platform/frameworks/cf_string.h"

namespace lumivar::platform {

// The same reference for the same text on every call; safe from any thread.
CFStringRef constantString(const char* text);

}  // namespace lumivar::platform
