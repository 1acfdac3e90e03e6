#include "platform/machine/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tolvenik {
namespace {

// The affinity mask, not the processors of the machine: narrowed to one processor on a thread
// of its own (the mask is the thread's), the count is 1; the whole mask gives its own count.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    size_t first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    unsigned narrowed = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) narrowed = usableCores();
    }).join();
    EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace tolvenik
