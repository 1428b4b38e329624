// ZoomSlider: a horizontal slider over a range of zoom factors. Qt's slider counts in integers;
// this one counts in hundredths of a factor, so every tenth is reachable and a position keeps its
// factor when the range changes. A range Qt could not hold (not a number, inverted, beyond what
// an int counts in hundredths) is made into one it can: NaN ends take the fallbacks, inverted ends
// swap, and both are clamped.
#pragma once

#include <QSlider>

namespace lumivar {

class ZoomSlider : public QSlider {
    Q_OBJECT

  public:
    static constexpr int stepsPerUnit = 100;
    // The largest factor either end may have; phones zoom far less.
    static constexpr double largestFactor = 10000.0;
    static constexpr int tickMarkCount = 9;

    explicit ZoomSlider(QWidget* parent = nullptr);

    // Sets both ends; the position stays where it is, moved into the new range if outside.
    // A NaN end takes its fallback.
    void setZoomRange(double minValue, double maxValue, double minFallback = 1.0,
                      double maxFallback = 2.0);
    [[nodiscard]] double minValue() const;
    [[nodiscard]] double maxValue() const;
    [[nodiscard]] double doubleValue() const;
    // Moves the position to the nearest hundredth of value within the range (NaN: no move).
    void setDoubleValue(double value);
    // A zoom factor as the app shows it: to the tenth, with the times sign ("2.5×").
    [[nodiscard]] static QString valueText(double factor);

  private:
    [[nodiscard]] static int toSteps(double factor);
};

}  // namespace lumivar
