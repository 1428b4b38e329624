/*
 * Converts between zoom factors and the whole steps QSlider counts in, 100 to a factor of 1.
 * Factors enter through toSteps; the getters divide in double to keep the fraction. Callers deal
 * with NaN first, since clamping would let it through to lround.
 */
#include "companion/zoom_slider.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lumivar {

ZoomSlider::ZoomSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setSingleStep(1);
    setPageStep(stepsPerUnit / 10);
    setZoomRange(1.0, 2.0);
}

void ZoomSlider::setZoomRange(double minValue, double maxValue, double minFallback,
                              double maxFallback) {
    if (std::isnan(minValue)) {
        minValue = minFallback;
    }
    if (std::isnan(maxValue)) {
        maxValue = maxFallback;
    }
    // Comes after the fallbacks, which can themselves invert the range: 3.0 and NaN become 3.0 and
    // 2.0, then 2.0 to 3.0.
    if (minValue > maxValue) {
        std::swap(minValue, maxValue);
    }
    const int low = toSteps(minValue);
    const int high = toSteps(maxValue);
    setRange(low, high);
    // Nine marks: eight intervals over the range, at least one step apart.
    setTickInterval(std::max(1, (high - low) / (tickMarkCount - 1)));
}

double ZoomSlider::minValue() const {
    return static_cast<double>(minimum()) / stepsPerUnit;
}

double ZoomSlider::maxValue() const {
    return static_cast<double>(maximum()) / stepsPerUnit;
}

double ZoomSlider::doubleValue() const {
    return static_cast<double>(value()) / stepsPerUnit;
}

void ZoomSlider::setDoubleValue(double value) {
    if (!std::isnan(value)) {
        setValue(toSteps(value));
    }
}

QString ZoomSlider::valueText(double factor) {
    if (!std::isfinite(factor)) {
        return QStringLiteral("–");
    }
    return QLocale().toString(factor, 'f', 1) + QChar(0x00D7);
}

// Clamping before multiplying keeps the result within 1,000,000 steps either way, even for an
// infinite factor, so the cast to int cannot overflow.
int ZoomSlider::toSteps(double factor) {
    const double clamped = std::clamp(factor, -largestFactor, largestFactor);
    return static_cast<int>(std::lround(clamped * stepsPerUnit));
}

}  // namespace lumivar
