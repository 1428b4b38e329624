/*
 * Turns argv into settings for a benchmark with its own main, or into a new argument list for
 * Google Benchmark. runBenchmark parses first and calls run only if exitNow is unset, so help or a
 * bad argument costs no setup. The first parser stops at the first argument it must answer or
 * reject; the second rejects nothing and leaves that to Google Benchmark.
 */
#include "bench/bench_arguments.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace lumivar::bench {

bool BenchArguments::chosen(std::string_view rowName) const {
    // The match is case-sensitive: "4K60" picks "4K60 500 KB", "4k60" picks nothing.
    return rows.empty() || rowName.find(rows) != std::string_view::npos;
}

BenchArguments readBenchArguments(int argc, char** argv, std::string_view usage,
                                  bool takesMinutes) {
    BenchArguments arguments;
    const std::string_view program = argc > 0 ? argv[0] : "benchmark";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("%.*s", static_cast<int>(usage.size()), usage.data());
            arguments.exitNow = 0;
            return arguments;
        }
        // The next argument is taken whatever it looks like, so "--rows --help" filters by
        // "--help". A trailing --rows falls through to the error below.
        if (argument == "--rows" && i + 1 < argc) {
            arguments.rows = argv[++i];
            continue;
        }
        if (takesMinutes && argument == "--minutes" && i + 1 < argc) {
            char* end = nullptr;
            const double minutes = std::strtod(argv[i + 1], &end);
            // "5x" leaves end at the x and an empty value leaves it at the start; strtod accepts
            // "inf" and "nan", so isfinite turns them away. i moves only on success, hence the
            // error names --minutes, not its value.
            if (end != argv[i + 1] && *end == '\0' && std::isfinite(minutes) && minutes >= 0) {
                arguments.minutes = minutes;
                ++i;
                continue;
            }
        }
        std::fprintf(stderr, "%.*s: unknown argument '%.*s' (see --help)\n",
                     static_cast<int>(program.size()), program.data(),
                     static_cast<int>(argument.size()), argument.data());
        arguments.exitNow = 2;
        return arguments;
    }
    return arguments;
}

std::vector<std::string> googleBenchmarkArguments(int argc, char** argv, std::string_view usage) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i > 0 && (argument == "--help" || argument == "-h")) {
            std::printf("%.*s\nGoogle Benchmark's flags:\n", static_cast<int>(usage.size()),
                        usage.data());
            // Flushed so that the usage comes out before whatever Google Benchmark prints later.
            std::fflush(stdout);
            arguments.emplace_back("--help");
        } else if (i > 0 && argument == "--rows" && i + 1 < argc) {
            arguments.push_back("--benchmark_filter=" + std::string(argv[++i]));
        } else {
            arguments.emplace_back(argument);
        }
    }
    return arguments;
}

int runBenchmark(int argc, char** argv, std::string_view usage, std::string_view program,
                 const std::function<int(const BenchArguments&)>& run) {
    const BenchArguments arguments = readBenchArguments(argc, argv, usage);
    if (arguments.exitNow) {
        return *arguments.exitNow;
    }
    try {
        return run(arguments);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", std::string(program).c_str(), error.what());
        return 1;
    }
}

}  // namespace lumivar::bench
