// BrokenPipeGuard: for one write made inside other people's processes. While it lives, SIGPIPE
// is blocked on the calling thread, so a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the process; a SIGPIPE that the write raised is taken back before the
// thread's signal mask is restored.
#pragma once

#include <signal.h>

namespace lumivar::platform {

class BrokenPipeGuard {
  public:
    BrokenPipeGuard();
    ~BrokenPipeGuard();
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

  private:
    sigset_t previousMask_;
    bool alreadyPending_ = false;  // a SIGPIPE that was not ours stays pending
};

}  // namespace lumivar::platform
