// Object: what the plug-in's published objects (plug-in, device, stream) have in common, an
// identifier and a property table keyed by selector, and the property operations on it. Scope
// and element of an address are never looked at.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/frameworks/cmio_types.h"
#include "plugin/property.h"

namespace lumivar {

using PropertyMap = std::map<CMIOObjectPropertySelector, Property>;

class Object {
  public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    [[nodiscard]] virtual CMIOObjectID objectID() const = 0;
    // Built from the class's table on first access, once also when threads ask at once, then
    // kept for the object's life.
    [[nodiscard]] const PropertyMap& properties();

    [[nodiscard]] bool hasProperty(const CMIOObjectPropertyAddress& address);
    [[nodiscard]] bool isPropertySettable(const CMIOObjectPropertyAddress& address);
    // 0 for an absent selector.
    [[nodiscard]] uint32_t getPropertyDataSize(const CMIOObjectPropertyAddress& address);
    // Writes the value when it fits into dataSize bytes and sets dataUsed to its size. An absent
    // selector writes nothing and sets dataUsed to 0 (noErr); a value larger than dataSize
    // writes nothing, sets dataUsed to 0 and gives kCMIOHardwareBadPropertySizeError.
    [[nodiscard]] OSStatus getPropertyData(const CMIOObjectPropertyAddress& address,
                                           uint32_t dataSize, uint32_t& dataUsed, void* data);
    // Runs the setter when there is one and dataSize covers one value of its type
    // (else kCMIOHardwareBadPropertySizeError, nothing read). Absent or read-only: nothing, noErr.
    [[nodiscard]] OSStatus setPropertyData(const CMIOObjectPropertyAddress& address,
                                           uint32_t dataSize, const void* data);

  protected:
    // The class's table. Getters that read the object hold it without owning it.
    [[nodiscard]] virtual PropertyMap makeProperties() = 0;

  private:
    const Property* find(const CMIOObjectPropertyAddress& address);

    std::once_flag propertiesMade_;
    PropertyMap properties_;
};

}  // namespace lumivar
