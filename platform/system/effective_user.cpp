/*
 * Both answers come from geteuid, which cannot fail; the superuser is id 0.
 */
#include "platform/system/effective_user.h"

#include <unistd.h>

namespace lumivar {

bool hasAdministratorRights() {
    return geteuid() == 0;
}

uint32_t effectiveUserId() {
    return geteuid();
}

}  // namespace lumivar
