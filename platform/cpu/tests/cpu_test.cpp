#include "platform/cpu/cpu.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// The count follows the affinity mask, so a process pinned to fewer processors sees fewer.
TEST(Cpu, CountsTheProcessorsOfTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int all = platform::ProcessorsOfProcess();
    EXPECT_EQ(all, CPU_COUNT(&saved));

    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::ProcessorsOfProcess(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
