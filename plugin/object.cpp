/*
 * Answers property requests from a table that makeProperties() fills on first access. The
 * operations all go through find(), which looks at the selector alone. Asking for the size and
 * asking for the data each run the getter, so a value may have another size by the second call.
 */
#include "plugin/object.h"

namespace lumivar {

const PropertyMap& Object::properties() {
    // makeProperties() is virtual, so the constructor could not call the derived class's version.
    // Threads that arrive during the build wait for it; afterwards the map is no longer changed,
    // which keeps the pointers from find() valid.
    std::call_once(propertiesMade_, [this] { properties_ = makeProperties(); });
    return properties_;
}

const Property* Object::find(const CMIOObjectPropertyAddress& address) {
    const auto& map = properties();
    const auto it = map.find(address.mSelector);
    return it == map.end() ? nullptr : &it->second;
}

bool Object::hasProperty(const CMIOObjectPropertyAddress& address) {
    return find(address) != nullptr;
}

bool Object::isPropertySettable(const CMIOObjectPropertyAddress& address) {
    const Property* property = find(address);
    return property != nullptr && property->isSettable();
}

uint32_t Object::getPropertyDataSize(const CMIOObjectPropertyAddress& address) {
    const Property* property = find(address);
    return property == nullptr ? 0 : property->getter().dataSize();
}

OSStatus Object::getPropertyData(const CMIOObjectPropertyAddress& address, uint32_t dataSize,
                                 uint32_t& dataUsed, void* data) {
    dataUsed = 0;
    const Property* property = find(address);
    if (property == nullptr) {
        return noErr;
    }
    // Read once, so that the size checked and the bytes written belong to the same value.
    const PropertyValue value = property->getter();
    if (value.dataSize() > dataSize) {
        return kCMIOHardwareBadPropertySizeError;
    }
    value.writeData(data);
    dataUsed = value.dataSize();
    return noErr;
}

OSStatus Object::setPropertyData(const CMIOObjectPropertyAddress& address, uint32_t dataSize,
                                 const void* data) {
    const Property* property = find(address);
    if (property == nullptr || !property->isSettable()) {
        return noErr;
    }
    // write() is not told the length, so this check must come first. For a 4-byte value, 2 bytes
    // are refused and 8 accepted.
    if (dataSize < property->setter->valueSize) {
        return kCMIOHardwareBadPropertySizeError;
    }
    return property->setter->write(data);
}

}  // namespace lumivar
