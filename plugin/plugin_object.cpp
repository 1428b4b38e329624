/*
 * Builds the property table of the plug-in's own object: one fixed, unsettable name.
 */
#include "plugin/plugin_object.h"

#include "platform/frameworks/cmio_properties.h"

namespace lumivar {

PropertyMap Plugin::makeProperties() {
    return {{kCMIOObjectPropertyName, fixedProperty(PropertyValue::text(name_))}};
}

}  // namespace lumivar
