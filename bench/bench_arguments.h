// The command line every benchmark takes: --help, and --rows to run only some of its rows (a
// full run takes minutes; one row is how a change is checked); and --minutes, the length of a
// long run, for the benchmarks that have one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivar::bench {

struct BenchArguments {
    // Set when the program should end at once with this status: 0 after --help, 2 after an
    // argument it does not know.
    std::optional<int> exitNow;
    // Rows whose name contains this text run; empty: all.
    std::string rows;
    // --minutes M, where the benchmark takes it.
    std::optional<double> minutes;

    [[nodiscard]] bool chosen(std::string_view rowName) const;
};

// usage: what the benchmark measures, its rows and settings; printed for --help, and named
// after a wrong argument. takesMinutes: whether --minutes (a number, at least 0) is one.
[[nodiscard]] BenchArguments readBenchArguments(int argc, char** argv, std::string_view usage,
                                                bool takesMinutes = false);

}  // namespace lumivar::bench
