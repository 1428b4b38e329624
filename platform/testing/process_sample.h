// Benchmarks and tests: the CPU time and resident memory of a running process, this one among
// them, read from /proc.
#pragma once

#include <sys/types.h>

#include <optional>

namespace lumivar::testing {

struct ProcessSample {
    double cpuSeconds = 0;  // user and system time so far
    long residentKiB = 0;   // VmRSS
};

// Empty when the process is gone or its entries cannot be read.
[[nodiscard]] std::optional<ProcessSample> sampleProcess(pid_t pid);
// The same for the calling process, for a test that shows how much memory some code made
// resident.
[[nodiscard]] std::optional<ProcessSample> sampleThisProcess();

}  // namespace lumivar::testing
