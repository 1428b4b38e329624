// How many processors this process may run on: its affinity mask, which taskset, cgroup
// cpusets and container limits narrow, not the machine's processor count.
#pragma once

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// The processors the calling thread may run on (at least 1); the machine's count where the
// mask cannot be read.
[[nodiscard]] LUMIVAR_PLATFORM_API unsigned usableCores();

}  // namespace lumivar
