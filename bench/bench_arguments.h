// The command line every benchmark takes: --help, and --rows to run only some of its rows (a
// full run takes minutes; one row is how a change is checked); and --minutes, the length of a
// long run, for the benchmarks that have one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A benchmark's whole main: reads the command line as above and runs run with it; an exception
// ends it with one line naming the program and status 1, so that none escapes main.
[[nodiscard]] int runBenchmark(int argc, char** argv, std::string_view usage,
                               std::string_view program,
                               const std::function<int(const BenchArguments&)>& run);

// The same command line for the benchmarks that Google Benchmark runs, as the arguments to hand
// it: --help prints usage and is passed on, so that Google Benchmark's own flags follow;
// --rows NAME becomes --benchmark_filter=NAME (a row is one of its benchmarks, such as
// BM_Decode/1048576, and a plain NAME picks those whose name contains it). Anything else is
// passed on as it is, the program's name first.
[[nodiscard]] std::vector<std::string> googleBenchmarkArguments(int argc, char** argv,
                                                                std::string_view usage);

}  // namespace lumivar::bench
