// SwitchButton: a check box drawn as a switch, a track with a round knob that sits on the right
// while it is on. It behaves as any QCheckBox (clicked, toggled, keyboard), only its look differs.
#pragma once

#include <QCheckBox>
#include <QSize>

namespace lumivar {

class SwitchButton : public QCheckBox {
    Q_OBJECT

  public:
    explicit SwitchButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole switch takes the click, not only a check box's indicator.
    [[nodiscard]] bool hitButton(const QPoint& position) const override;
};

}  // namespace lumivar
