#include "plugin/object_registry.h"

#include <mutex>

namespace lumivar {

void ObjectRegistry::insert(CMIOObjectID objectID, std::shared_ptr<Object> object) {
    std::unique_lock lock(mutex_);
    objects_[objectID] = std::move(object);
}

std::shared_ptr<Object> ObjectRegistry::find(CMIOObjectID objectID) const {
    std::shared_lock lock(mutex_);
    const auto it = objects_.find(objectID);
    return it == objects_.end() ? nullptr : it->second;
}

size_t ObjectRegistry::size() const {
    std::shared_lock lock(mutex_);
    return objects_.size();
}

ObjectRegistry& objectRegistry() {
    // Never destroyed: a host may still call in while its static destructors run.
    static auto* const registry = new ObjectRegistry;
    return *registry;
}

}  // namespace lumivar
