// Who this process acts as: whether it already has the administrator's rights, so that work
// needing them runs directly instead of asking the user for them.
#pragma once

#include "platform/cf_base.h"

namespace lumivar {

// True when the process's effective user is the superuser.
[[nodiscard]] LUMIVAR_PLATFORM_API bool hasAdministratorRights();

}  // namespace lumivar
