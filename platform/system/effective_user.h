// Who this process acts as: whether it already has the administrator's rights, so that work
// needing them runs directly instead of asking the user for them.
#pragma once

#include <cstdint>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

// True when the process's effective user is the superuser.
[[nodiscard]] LUMIVAR_PLATFORM_API bool hasAdministratorRights();

// The process's effective user id.
[[nodiscard]] LUMIVAR_PLATFORM_API uint32_t effectiveUserId();

}  // namespace lumivar
