// Cost of one video message: the NAL unit scan, the whole decode into a sample, and a memcpy of
// the same size for scale. After the run a table gives decode / memcpy per message size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/google_benchmark_main.h"
#include "bench/stamped_message.h"
#include "shared/video/decoder.h"
#include "shared/video/nal_unit_scanner.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One access unit of exactly size bytes: 1080p SPS and PPS, and an IDR slice of noise.
Bytes message(size_t size) {
    auto stamped =
        lumivar::bench::makeStampedMessage(lumivar::bench::kX264ParameterSets1080p, size);
    return stamped ? std::move(stamped->bytes) : Bytes{};
}

void BM_Scan(benchmark::State& state) {
    const Bytes data = message(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumivar::scanNALUnits(data.data(), data.size()));
    }
}

void BM_Decode(benchmark::State& state) {
    const Bytes data = message(static_cast<size_t>(state.range(0)));
    lumivar::Decoder decoder;
    for (auto _ : state) {
        lumivar::CFRef<CMSampleBufferRef> sample = decoder.decode(data);
        benchmark::DoNotOptimize(sample.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes data = message(static_cast<size_t>(state.range(0)));
    Bytes target(data.size());
    for (auto _ : state) {
        std::memcpy(target.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kSizes[] = {16 << 10, 256 << 10, 1 << 20, 4 << 20};

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (const int64_t size : kSizes) {
        benchmark->Arg(size);
    }
}

BENCHMARK(BM_Scan)->Apply(sizes);
BENCHMARK(BM_Decode)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Apply(sizes);

// The console output as usual, and the time per iteration of each size kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median stands for the size; otherwise the single run.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) {
                continue;
            }
            nanoseconds_[run.run_name.str()] =
                run.GetAdjustedRealTime() *
                benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void printSummary() const {
        std::printf("\n%10s %12s %12s %12s %14s\n", "message", "scan ns", "decode ns", "memcpy ns",
                    "decode/memcpy");
        for (const int64_t size : kSizes) {
            const double scan = find("BM_Scan", size);
            const double decode = find("BM_Decode", size);
            const double copy = find("BM_Memcpy", size);
            std::printf("%8lld K %12.0f %12.0f %12.0f %14.2f\n", static_cast<long long>(size >> 10),
                        scan, decode, copy, copy > 0 ? decode / copy : 0.0);
        }
    }

  private:
    double find(const char* benchmark, int64_t size) const {
        std::string name(benchmark);
        name.append(1, '/').append(std::to_string(size));
        const auto it = nanoseconds_.find(name);
        return it == nanoseconds_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> nanoseconds_;
};

constexpr std::string_view kUsage =
    "Usage: lumivar-bench-video [--rows NAME] [Google Benchmark's flags]\n"
    "Cost of one video message of 16 KiB, 256 KiB, 1 MiB and 4 MiB: the NAL unit scan, the\n"
    "whole decode into a sample, and a memcpy of the same size for scale; a table of decode /\n"
    "memcpy per size follows.\n"
    "  --rows NAME   only the rows whose name contains NAME, e.g. BM_Decode or /1048576\n"
    "                (the same as --benchmark_filter=NAME)\n";

}  // namespace

int main(int argc, char** argv) {
    return lumivar::bench::runGoogleBenchmarks(argc, argv, kUsage, [] {
        SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printSummary();
    });
}
