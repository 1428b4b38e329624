// Plugin: the published object that stands for the plug-in itself; it answers its name only.
#pragma once

#include <memory>
#include <string>

#include "plugin/object.h"

namespace lumivar {

class Plugin : public Object {
  public:
    explicit Plugin(CMIOObjectID objectID) : _objectID(objectID) {}

    [[nodiscard]] CMIOObjectID objectID() const override { return _objectID; }
    [[nodiscard]] const std::string& name() const { return _name; }

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    const CMIOObjectID _objectID;
    const std::string _name = "LumivarPlugin";
};

}  // namespace lumivar
