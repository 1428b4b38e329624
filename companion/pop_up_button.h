// PopUpButton: the sidebar's pop-up: a QComboBox whose shown title is cut with an ellipsis where
// the sidebar is too narrow for it, rather than clipped mid-letter; the full title is its tooltip.
// Texts of the app's own (placeholders such as "No devices available") can be made to fit whole:
// the pop-up is never narrower than they need.
#pragma once

#include <QComboBox>
#include <QStringList>

namespace lumivar {

class PopUpButton : public QComboBox {
    Q_OBJECT

  public:
    explicit PopUpButton(QWidget* parent = nullptr);

    // Texts the pop-up always has room for.
    void setFittedTexts(QStringList texts);
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;
    // The width the shown title has inside the frame and arrow.
    [[nodiscard]] int titleWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    [[nodiscard]] int fittedWidth() const;

    QStringList fittedTexts_;
};

}  // namespace lumivar
