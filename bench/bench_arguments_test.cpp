/*
 * Checks the rewriting of a command line for Google Benchmark by comparing whole argument lists,
 * so order and the leading program name count too. Each case goes through handedOn, which builds
 * the argv.
 */
#include "bench/bench_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivar::bench {
namespace {

// Takes the strings by value because argv needs writable char pointers; they point into given,
// which outlives the call. No null pointer ends argv, so the callee must go by argc.
std::vector<std::string> handedOn(std::vector<std::string> given) {
    std::vector<char*> argv;
    for (std::string& argument : given) {
        argv.push_back(argument.data());
    }
    return googleBenchmarkArguments(static_cast<int>(argv.size()), argv.data(), "usage\n");
}

TEST(GoogleBenchmarkArguments, RowsBecomeItsFilterAndEverythingElseIsHandedOnInOrder) {
    EXPECT_EQ(handedOn({"bench", "--rows", "BM_Decode", "--benchmark_repetitions=3"}),
              (std::vector<std::string>{"bench", "--benchmark_filter=BM_Decode",
                                        "--benchmark_repetitions=3"}));
    EXPECT_EQ(handedOn({"bench"}), (std::vector<std::string>{"bench"}));
    // Without its value --rows is Google Benchmark's to refuse.
    EXPECT_EQ(handedOn({"bench", "--rows"}), (std::vector<std::string>{"bench", "--rows"}));
}

TEST(GoogleBenchmarkArguments, HelpPrintsTheUsageAndIsHandedOnForTheFlags) {
    testing::internal::CaptureStdout();
    const std::vector<std::string> arguments = handedOn({"bench", "-h"});
    // The blank line comes from two newlines: one ends the usage, one is in the format.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage\n\nGoogle Benchmark's flags:\n");
    EXPECT_EQ(arguments, (std::vector<std::string>{"bench", "--help"}));
}

}  // namespace
}  // namespace lumivar::bench
