#include "shared/link/channel/internal/handshake_tracker.h"

namespace lumivar {

void HandshakeTracker::expect(const AttemptKey& key) {
    if (complete_ || ended_.contains(key)) {
        return;
    }
    pending_.insert(key);
}

bool HandshakeTracker::startWaiting() {
    if (complete_) {
        return false;
    }
    waiting_ = true;
    return completeIfNothingPending();
}

bool HandshakeTracker::attemptEnded(const AttemptKey& key) {
    if (complete_ || !ended_.insert(key).second) {
        return false;
    }
    pending_.erase(key);
    return completeIfNothingPending();
}

bool HandshakeTracker::expire() {
    if (complete_) {
        return false;
    }
    finish();
    return true;
}

bool HandshakeTracker::completeIfNothingPending() {
    if (!waiting_ || !pending_.empty()) {
        return false;
    }
    finish();
    return true;
}

void HandshakeTracker::finish() {
    complete_ = true;
    // Nothing is looked up once it is complete; phones that come later cost nothing here.
    pending_.clear();
    ended_.clear();
}

}  // namespace lumivar
