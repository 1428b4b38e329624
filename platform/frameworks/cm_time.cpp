#include "platform/frameworks/cm_time.h"

const CMTime kCMTimeInvalid = {0, 0, 0, 0};

CMTime CMTimeMake(int64_t value, int32_t timescale) {
    if (timescale <= 0) {
        return kCMTimeInvalid;
    }
    return CMTime{value, timescale, kCMTimeFlags_Valid, 0};
}
