// CFRef<T>: owns one reference to a platform object and releases it when it goes. For C++ code
// on either side of the C boundary; the C calls themselves never see it.
#pragma once

#include <utility>

#include "platform/frameworks/cf_base.h"

namespace lumivar {

template <class Ref>
class CFRef {
  public:
    CFRef() = default;
    // Takes over a reference the caller owns (the result of a Create or Copy call).
    static CFRef adopt(Ref ref) { return CFRef(ref); }
    // Adds a reference of its own to an object owned elsewhere.
    static CFRef retain(Ref ref) {
        CFRetain(ref);
        return CFRef(ref);
    }

    CFRef(const CFRef& other) : ref_(other.ref_) { CFRetain(ref_); }
    CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef& operator=(CFRef other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~CFRef() { CFRelease(ref_); }

    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Gives up the reference without releasing it, for handing it to a receiver that owns it.
    [[nodiscard]] Ref release() { return std::exchange(ref_, nullptr); }
    void reset() { CFRelease(std::exchange(ref_, nullptr)); }

    // For out-parameters of Create calls: drops the held reference and returns the slot.
    Ref* out() {
        reset();
        return &ref_;
    }

  private:
    explicit CFRef(Ref ref) : ref_(ref) {}
    Ref ref_ = nullptr;
};

}  // namespace lumivar
