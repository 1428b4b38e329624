// The text by which a resolution is shown to the user and chosen again, such as "1080p 16:9".
#pragma once

#include <cstdint>
#include <string>

namespace lumivar {

// height + "p 16:9", "p 16:10" or "p 4:3" when width / height (in double precision) is exactly
// that ratio; otherwise width + " x " + height. A zero height matches no ratio.
[[nodiscard]] std::string resolutionLabel(int64_t width, int64_t height);

}  // namespace lumivar
