// Updater: the app's software updates: a check that the user starts from the menu. This desktop
// has none (its package manager updates the app), so the app runs without one.
#pragma once

class QObject;

namespace lumivar {

class Updater {
  public:
    virtual ~Updater() = default;
    virtual void checkForUpdates(QObject* sender) = 0;
};

}  // namespace lumivar
