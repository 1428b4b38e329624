// objectRegistry: the process-wide map from object identifier to the plug-in's published
// objects. Made empty on first use and never destroyed, so objects stay reachable until the
// process ends, also while a quitting host runs its static destructors.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>

#include "platform/frameworks/cmio_types.h"
#include "plugin/object.h"

namespace lumivar {

class ObjectRegistry {
  public:
    // Replaces an entry already under objectID. Nothing is ever removed.
    void insert(CMIOObjectID objectID, std::shared_ptr<Object> object);
    // Null when nothing is registered under objectID.
    [[nodiscard]] std::shared_ptr<Object> find(CMIOObjectID objectID) const;
    [[nodiscard]] size_t size() const;

  private:
    // Start-up writes while the camera service may already read other objects' properties on
    // other threads; the lock is held for the map operation only.
    mutable std::shared_mutex mutex_;
    std::map<CMIOObjectID, std::shared_ptr<Object>> objects_;
};

[[nodiscard]] ObjectRegistry& objectRegistry();

}  // namespace lumivar
