#include "shared/records/resolution_label.h"

namespace lumivar {

namespace {

const char* ratioName(int64_t width, int64_t height) {
    if (height == 0) {
        return nullptr;
    }
    // Exact comparison on purpose: a label names a ratio only when the phone's size has it.
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    if (ratio == 16.0 / 9.0) {
        return "16:9";
    }
    if (ratio == 1.6) {
        return "16:10";
    }
    if (ratio == 4.0 / 3.0) {
        return "4:3";
    }
    return nullptr;
}

}  // namespace

std::string resolutionLabel(int64_t width, int64_t height) {
    if (const char* ratio = ratioName(width, height)) {
        return std::to_string(height) + "p " + ratio;
    }
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace lumivar
