#include "companion/preview/preview_view.h"

#include <exception>

#include "platform/system/system_log.h"

namespace lumivar {

void PreviewView::run(const std::function<void()>& handler) {
    if (!handler) {
        return;
    }
    try {
        handler();
    } catch (const std::exception& error) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "preview",
                  std::string("preview view event failed: ") + error.what());
    } catch (...) {
        systemLog(LogLevel::error, "com.Quellbrook.Lumivar", "preview",
                  "preview view event failed");
    }
}

void PreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    run(handlers_.didAppear);
}

void PreviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    run(handlers_.didDisappear);
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    run(handlers_.didLayout);
}

}  // namespace lumivar
