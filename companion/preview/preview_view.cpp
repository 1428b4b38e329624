#include "companion/preview/preview_view.h"

#include <exception>

#include "companion/companion_log.h"

namespace lumivar {

void PreviewView::run(const std::function<void()>& handler) {
    if (!handler) {
        return;
    }
    try {
        handler();
    } catch (const std::exception& error) {
        previewLog.error(std::string("preview view event failed: ") + error.what());
    } catch (...) {
        previewLog.error("preview view event failed");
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
