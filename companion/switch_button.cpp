/*
 * Paints a check box as a track and knob from the palette and the checked, enabled and focus
 * states, while QCheckBox keeps the state and its signals.
 */
#include "companion/switch_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace lumivar {

namespace {

constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;
constexpr qreal kKnobInset = 2.0;

}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
}

QSize SwitchButton::sizeHint() const {
    // The extra pixel on each side holds the focus outline: it runs half a pixel outside the track
    // with a pen one pixel wide, so it reaches a full pixel out.
    return {kTrackWidth + 2, kTrackHeight + 2};
}

bool SwitchButton::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred in height only; the left edge stays at 1 however wide the widget is.
    const QRectF track(1.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const qreal radius = kTrackHeight / 2.0;
    const QPalette& colours = palette();
    QColor fill = isChecked() ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid);
    if (!isEnabled()) {
        fill.setAlphaF(0.35);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    // The knob is 18 - 2 * 2 = 14 wide, so with the track spanning 1 to 33 it starts at 3 when off
    // and at 33 - 2 - 14 = 17 when on.
    const qreal knob = kTrackHeight - 2 * kKnobInset;
    const qreal knobX = isChecked() ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    QColor knobColour = colours.color(QPalette::Base);
    if (!isEnabled()) {
        knobColour.setAlphaF(0.7);
    }
    painter.setBrush(knobColour);
    painter.drawEllipse(QRectF(knobX, track.top() + kKnobInset, knob, knob));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colours.color(QPalette::Highlight), 1.0));
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
    }
}

}  // namespace lumivar
