#include "platform/effective_user.h"

#include <unistd.h>

namespace lumivar {

bool hasAdministratorRights() {
    return geteuid() == 0;
}

}  // namespace lumivar
