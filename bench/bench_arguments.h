// The command line every benchmark takes: --help, and --rows to run only some of its rows (a
// full run takes minutes; one row is how a change is checked).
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

    [[nodiscard]] bool chosen(std::string_view rowName) const;
};

// usage: what the benchmark measures, its rows and settings; printed for --help, and named
// after a wrong argument.
[[nodiscard]] BenchArguments readBenchArguments(int argc, char** argv, std::string_view usage);

}  // namespace lumivar::bench
