/*
 * Draws a combo box whose title ends in an ellipsis when it is too long, and reserves room for a
 * given set of texts. Those texts put a floor under both size hints, measured through the style so
 * that frame and arrow are counted. Painting shortens only the copy of the title in the style
 * option, so the item's own text stays whole.
 */
#include "companion/pop_up_button.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>
#include <utility>

namespace lumivar {

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this,
            [this](const QString& title) { setToolTip(title); });
}

void PopUpButton::setFittedTexts(QStringList texts) {
    fittedTexts_ = std::move(texts);
    // Layouts cache size hints, so they must be told to ask again.
    updateGeometry();
}

int PopUpButton::fittedWidth() const {
    int widest = 0;
    for (const QString& text : fittedTexts_) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    }
    // With no texts, or only empty ones, the floor is 0 and QComboBox's own hints stand.
    if (widest == 0) {
        return 0;
    }
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()
        ->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, fontMetrics().height()),
                           this)
        .width();
}

QSize PopUpButton::minimumSizeHint() const {
    QSize size = QComboBox::minimumSizeHint();
    size.setWidth(std::max(size.width(), fittedWidth()));
    return size;
}

QSize PopUpButton::sizeHint() const {
    QSize size = QComboBox::sizeHint();
    size.setWidth(std::max(size.width(), fittedWidth()));
    return size;
}

int PopUpButton::titleWidth() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()
        ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
        .width();
}

void PopUpButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect text =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace lumivar
