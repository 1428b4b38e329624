// The object runtime behind every platform reference: one heap object per reference type, an
// atomic count, a type identifier and a virtual destructor. Only platform/ sources include this.
#pragma once

#include <atomic>
#include <new>

#include "platform/frameworks/cf_base.h"

namespace lumivar::platform {

// Type identifiers, one per kind of object. Values are stable within a process only.
enum TypeID : CFTypeID {
    kStringTypeID = 1,
    kNumberTypeID,
    kBooleanTypeID,
    kDataTypeID,
    kArrayTypeID,
    kDictionaryTypeID,
    kBlockBufferTypeID,
    kFormatDescriptionTypeID,
    kSampleBufferTypeID,
    kSimpleQueueTypeID,
    kPixelBufferTypeID,
    kClockTypeID,
};

class Object {
  public:
    explicit Object(CFTypeID type) : typeID_(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID typeID() const { return typeID_; }
    // Content equality for objects of the same type; identity by default.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }

    void retain() {
        if (!immortal_) {
            count_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Frees the object with its last reference.
    void release() {
        if (!immortal_ && count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    CFIndex retainCount() const { return count_.load(std::memory_order_relaxed); }

  protected:
    // Process-wide singletons (the booleans, callback tables) are never counted or freed.
    void makeImmortal() { immortal_ = true; }

  private:
    const CFTypeID typeID_;
    std::atomic<CFIndex> count_{1};
    bool immortal_ = false;
};

inline Object* object(CFTypeRef ref) {
    return const_cast<Object*>(static_cast<const Object*>(ref));
}

// The object behind ref when it is of type T (T::kTypeID), else nullptr.
template <class T>
T* as(CFTypeRef ref) {
    if (ref == nullptr) {
        return nullptr;
    }
    Object* base = object(ref);
    return base->typeID() == T::kTypeID ? static_cast<T*>(base) : nullptr;
}

// Hands a new object out as its C reference type, with the one reference the caller owns.
template <class Ref, class T>
Ref toRef(T* value) {
    return reinterpret_cast<Ref>(static_cast<Object*>(value));
}

// Creates an object without throwing: allocation failure gives nullptr.
template <class T, class... Args>
T* make(Args&&... args) noexcept {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace lumivar::platform
