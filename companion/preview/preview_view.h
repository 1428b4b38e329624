// PreviewView: the video preview controller's view. It reports its own life to the controller:
// shown, hidden and resized, each from its Qt event; the handlers never let an exception out.
#pragma once

#include <QWidget>
#include <functional>

namespace lumivar {

class PreviewView : public QWidget {
  public:
    struct Handlers {
        std::function<void()> didAppear;
        std::function<void()> didDisappear;
        std::function<void()> didLayout;
    };

    explicit PreviewView(QWidget* parent = nullptr) : QWidget(parent) {}
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    static void run(const std::function<void()>& handler);

    Handlers handlers_;
};

}  // namespace lumivar
