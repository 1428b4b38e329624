#include "plugin/object_registry.h"

#include <mutex>

namespace lumivar {

void ObjectRegistry::insert(CMIOObjectID objectID, std::shared_ptr<Object> object) {
    std::unique_lock lock(_mutex);
    _objects[objectID] = std::move(object);
}

std::shared_ptr<Object> ObjectRegistry::find(CMIOObjectID objectID) const {
    std::shared_lock lock(_mutex);
    const auto it = _objects.find(objectID);
    return it == _objects.end() ? nullptr : it->second;
}

size_t ObjectRegistry::size() const {
    std::shared_lock lock(_mutex);
    return _objects.size();
}

ObjectRegistry& objectRegistry() {
    // Never destroyed: a host may still call in while its static destructors run.
    static auto* const registry = new ObjectRegistry;
    return *registry;
}

}  // namespace lumivar
