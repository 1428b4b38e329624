/*
 * Stores a flag before announcing it, and stays silent when the value is unchanged, so repeated
 * checks do not disturb listeners.
 */
#include "companion/app_status.h"

namespace lumivar {

void AppStatus::setPluginInstalled(bool installed) {
    if (inputs_.pluginInstalled != installed) {
        inputs_.pluginInstalled = installed;
        emit changed();
    }
}

void AppStatus::setVideoStalled(bool stalled) {
    if (inputs_.videoStalled != stalled) {
        inputs_.videoStalled = stalled;
        emit changed();
    }
}

}  // namespace lumivar
