// The main of a Google Benchmark program here: --help and --rows as every benchmark answers them
// (bench_arguments.h), then Google Benchmark's own flags, then run() between its set-up and its
// shut-down. The arguments live until the run ends, since Google Benchmark keeps the program's
// name. Header-only: only the programs that link Google Benchmark include it.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_arguments.h"

namespace lumivar::bench {

// The process's exit status: 1 for an argument Google Benchmark does not know (it says which).
template <class Run>
int runGoogleBenchmarks(int argc, char** argv, std::string_view usage, Run&& run) {
    std::vector<std::string> arguments = googleBenchmarkArguments(argc, argv, usage);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    int count = static_cast<int>(pointers.size());
    char** values = pointers.data();
    benchmark::Initialize(&count, values);
    if (benchmark::ReportUnrecognizedArguments(count, values)) {
        return 1;
    }
    std::forward<Run>(run)();
    benchmark::Shutdown();
    return 0;
}

}  // namespace lumivar::bench
