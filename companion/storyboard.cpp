/*
 * Maps a storyboard name to a stored factory that runs only when the initial controller is asked
 * for, so looking up a name builds no window.
 */
#include "companion/storyboard.h"

#include <utility>

namespace lumivar {

Storyboard::Storyboard(QString name, Factory initialController)
    : name_(std::move(name)), initialController_(std::move(initialController)) {}

Storyboard Storyboard::named(const QString& name, const MainWindowController::Services& services) {
    if (name == QLatin1String("Main")) {
        // The lambda holds its own copy of services, since it can run after the caller's reference
        // has ended.
        return Storyboard(name, [services] { return makeMainWindowController(services); });
    }
    return Storyboard(name, {});
}

std::shared_ptr<WindowController> Storyboard::instantiateInitialController() const {
    // Calling an empty std::function would throw, so a name without a factory ends here.
    if (!initialController_) {
        return nullptr;
    }
    return initialController_();
}

std::shared_ptr<WindowController> makeMainWindowController(
    const MainWindowController::Services& services) {
    return MainWindowController::create(services);
}

}  // namespace lumivar
