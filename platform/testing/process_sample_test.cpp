#include "platform/testing/process_sample.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/testing/lazy_memory.h"

namespace lumivar::testing {
namespace {

TEST(ProcessSample, ThisProcessGrowsByThePagesItTouches) {
    constexpr size_t kTouched = 32 * 1024 * 1024;
    std::optional<LazyMemory> memory = LazyMemory::allocate(2 * kTouched);
    ASSERT_TRUE(memory);
    const std::optional<ProcessSample> before = sampleThisProcess();
    ASSERT_TRUE(before);
    // One write in every 4 KiB reaches every page, whatever the page size.
    for (size_t offset = 0; offset < kTouched; offset += 4096) {
        memory->data()[offset] = 1;
    }
    const std::optional<ProcessSample> after = sampleThisProcess();
    ASSERT_TRUE(after);
    // Less a little: the kernel may count a thread's last few faults late.
    EXPECT_GE(after->residentKiB - before->residentKiB, static_cast<long>(kTouched / 1024 * 7 / 8))
        << before->residentKiB << " KiB before, " << after->residentKiB << " KiB after";
    EXPECT_GE(after->cpuSeconds, before->cpuSeconds);
}

TEST(ProcessSample, AProcessThatIsNotThereGivesNone) {
    // Above the largest process id Linux hands out.
    EXPECT_FALSE(sampleProcess(1 << 23));
}

}  // namespace
}  // namespace lumivar::testing
