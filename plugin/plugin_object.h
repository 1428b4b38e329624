// Plugin: the published object that stands for the plug-in itself; it answers its name only.
#pragma once

#include <memory>
#include <string>

#include "plugin/object.h"

namespace lumivar {

class Plugin : public Object {
  public:
    explicit Plugin(CMIOObjectID objectID) : objectID_(objectID) {}

    [[nodiscard]] CMIOObjectID objectID() const override { return objectID_; }
    [[nodiscard]] const std::string& name() const { return name_; }

  protected:
    [[nodiscard]] PropertyMap makeProperties() override;

  private:
    const CMIOObjectID objectID_;
    const std::string name_ = "LumivarPlugin";
};

}  // namespace lumivar
