// The lens records of a phone: one lens (Camera), its capture formats with their resolution and
// frame-rate range, and the kind of lens. Plain values, compared field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumivar {

struct Camera {
    struct Format {
        struct Resolution {
            int64_t width = 0;
            int64_t height = 0;

            bool operator==(const Resolution&) const = default;
        };

        struct FrameRateRange {
            double minimumFrameRate = 0.0;
            // The phone spells this field (and its JSON key) with "maximim"; it must stay so.
            double maximimFrameRate = 0.0;

            // min <= fps <= max; never true for a NaN rate.
            [[nodiscard]] bool contains(double fps) const {
                return minimumFrameRate <= fps && fps <= maximimFrameRate;
            }
            bool operator==(const FrameRateRange&) const = default;
        };

        double maxZoom = 1.0;
        double minZoom = 1.0;
        FrameRateRange frameRateRange;
        Resolution resolution;

        bool operator==(const Format&) const = default;
    };

    struct DeviceType {
        std::string name;

        bool operator==(const DeviceType&) const = default;
    };

    // Raw values of the lens position; any other integer the phone sends is kept as it is.
    static constexpr int64_t positionUnspecified = 0;
    static constexpr int64_t positionBack = 1;
    static constexpr int64_t positionFront = 2;

    std::string name;
    DeviceType type;
    // In the phone's order, which every "first format" rule depends on.
    std::vector<Format> availableFormats;
    bool isFlashAvailable = false;
    int64_t position = positionUnspecified;

    // The first 1920 x 1080 format, else the first 1280 x 720 one, else the first format; none
    // when the lens lists no formats.
    [[nodiscard]] std::optional<Format> defaultFormat() const;

    bool operator==(const Camera&) const = default;
};

}  // namespace lumivar
