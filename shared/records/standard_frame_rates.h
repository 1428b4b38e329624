// The frame rates, in frames per second, that the user can choose between.
#pragma once

#include <array>

namespace lumivar {

inline constexpr std::array<double, 5> standardFrameRates{24.0, 30.0, 50.0, 60.0, 120.0};

}  // namespace lumivar
