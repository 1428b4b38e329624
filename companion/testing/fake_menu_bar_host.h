// FakeMenuBarHost: the menu's host for tests. Its activation policy is set by the test, it may
// hold a status item, and every action it receives is written as a line with the item's value
// and the check mark it carried ("lensDidChange(Front Camera, mark=false)"), so tests see what
// the host would act on. An optional hook runs after each item action, as the real host's work;
// actOnController makes it the item actions on a controller, as the application delegate does.
#pragma once

#include <QAction>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companion/menu_bar.h"
#include "companion/menu_bar_host.h"
#include "companion/menu_item_actions.h"
#include "companion/status_item.h"

namespace lumivar::testing {

class FakeMenuBarHost : public MenuBarHost {
  public:
    [[nodiscard]] ActivationPolicy activationPolicy() const override { return policy; }
    [[nodiscard]] StatusItem* statusItem() override { return item.get(); }

    void reopenApplication() override { calls.push_back("reopenApplication"); }
    void closeApplication() override { calls.push_back("closeApplication"); }
    void forceQuit() override { calls.push_back("forceQuit"); }
    void connectPhone() override { calls.push_back("connectPhone"); }

    void deviceDidChange(QAction* sender) override { record("deviceDidChange", sender); }
    void lensDidChange(QAction* sender) override { record("lensDidChange", sender); }
    void resolutionDidChange(QAction* sender) override { record("resolutionDidChange", sender); }
    void fpsDidChange(QAction* sender) override { record("fpsDidChange", sender); }
    void flashlightDidChange(QAction* sender) override { record("flashlightDidChange", sender); }
    void mirrorDidChange(QAction* sender) override { record("mirrorDidChange", sender); }
    void openApplication(QAction* sender) override { record("openApplication", sender); }

    ActivationPolicy policy = ActivationPolicy::accessory;
    // Null: a host without a status item.
    std::unique_ptr<StatusItem> item = std::make_unique<StatusItem>();
    std::vector<std::string> calls;
    // Runs after each item action is recorded, with the item; for hosts that act on it.
    std::function<void(const std::string& action, QAction& sender)> onAction;

  private:
    void record(const std::string& action, QAction* sender) {
        calls.push_back(action + "(" + MenuBar::itemValue(*sender) +
                        ", mark=" + (sender->isChecked() ? "true" : "false") + ")");
        if (onAction) {
            onAction(action, *sender);
        }
    }
};

// From then on each item action the host receives is performed on controller, with the item's
// value and the mark it carried.
inline void actOnController(FakeMenuBarHost& host, MacDeviceController& controller) {
    host.onAction = [&controller](const std::string& action, QAction& sender) {
        const std::string value = MenuBar::itemValue(sender);
        if (action == "deviceDidChange") {
            menu_item_actions::deviceDidChange(controller, value);
        } else if (action == "lensDidChange") {
            menu_item_actions::lensDidChange(controller, value);
        } else if (action == "resolutionDidChange") {
            menu_item_actions::resolutionDidChange(controller, value);
        } else if (action == "fpsDidChange") {
            menu_item_actions::fpsDidChange(controller, value);
        } else if (action == "flashlightDidChange") {
            menu_item_actions::flashlightDidChange(controller, sender.isChecked());
        } else if (action == "mirrorDidChange") {
            menu_item_actions::mirrorDidChange(controller, sender.isChecked());
        }
    };
}

}  // namespace lumivar::testing
