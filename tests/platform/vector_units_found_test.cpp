// The vector units read from the C library against the compiler's run-time, which asks the
// processor itself: the program's kernels are chosen by the first, the tests' by the second.
#include "platform/machine/vector_units_found.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

TEST(VectorUnitsFoundAtStart, AgreeWithTheProcessor) {
#if defined(__x86_64__) && defined(__GLIBC__)
    const std::optional<VectorUnits> found = vectorUnitsFoundAtStart();
    ASSERT_TRUE(found.has_value()) << "glibc on x86-64 tells its CPU features";
    EXPECT_EQ(found->avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(found->avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(found->avx2, vectorUnits().avx2);
    EXPECT_EQ(found->avx512f, vectorUnits().avx512f);
#else
    GTEST_SKIP() << "no C library here tells its CPU features";
#endif
}

}  // namespace
}  // namespace tolvenik
