// A main window controller for tests: a real, empty QWidget as its window, a state and an
// autosave name the test sets, and a record of what the app asked of it.
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <vector>

#include "companion/abstract_main_window_controller.h"

namespace lumivar::testing {

class TestMainWindowController : public AbstractMainWindowController {
  public:
    [[nodiscard]] QWidget* window() const override { return window_.get(); }
    void showWindow() override {
        ++showCount;
        window_->show();
    }
    void close() override { ++closeCount; }
    void restoreState(const QVariantMap& applied) override { restored.push_back(applied); }
    [[nodiscard]] QVariantMap saveState() const override { return state; }
    [[nodiscard]] QString windowAutosaveName() const override { return autosaveName; }

    QVariantMap state{{QStringLiteral("mainWindowWidthsStateKey"), QVariantList{300, 700}}};
    QString autosaveName = QStringLiteral("MainWindow");
    int showCount = 0;
    int closeCount = 0;
    std::vector<QVariantMap> restored;

  private:
    std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
};

}  // namespace lumivar::testing
