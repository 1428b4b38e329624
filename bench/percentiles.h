// The p50, p99 and largest of a row's measured times, by nearest rank.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumivar::bench {

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;  // in the unit asked for
};

// nanos in units of unitNanos nanoseconds each (1e6: milliseconds, 1e3: microseconds); all zero
// for no values.
inline Percentiles percentiles(std::vector<int64_t> nanos, double unitNanos = 1e6) {
    if (nanos.empty()) {
        return {};
    }
    std::sort(nanos.begin(), nanos.end());
    const auto rank = [&](double fraction) {
        const auto index = static_cast<size_t>(fraction * static_cast<double>(nanos.size()));
        return static_cast<double>(nanos[std::min(index, nanos.size() - 1)]) / unitNanos;
    };
    return {rank(0.50), rank(0.99), static_cast<double>(nanos.back()) / unitNanos};
}

}  // namespace lumivar::bench
