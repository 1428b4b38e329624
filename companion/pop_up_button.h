// PopUpButton: the sidebar's pop-up: a QComboBox whose shown title is cut with an ellipsis where
// the sidebar is too narrow for it, rather than clipped mid-letter; the full title is its tooltip.
#pragma once

#include <QComboBox>

namespace lumivar {

class PopUpButton : public QComboBox {
    Q_OBJECT

  public:
    explicit PopUpButton(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumivar
