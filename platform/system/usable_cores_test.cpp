#include "platform/system/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace lumivar {
namespace {

// Counts what the thread was narrowed to, as under `taskset -c 0` or a container's cpuset.
TEST(UsableCores, CountsTheProcessorsTheThreadMayRunOnNotTheMachines) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&all)));

    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    unsigned narrowed = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            narrowed = usableCores();
        }
    });
    pinned.join();
    EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace lumivar
