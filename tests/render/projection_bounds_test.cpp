// The bounds the double kernel's proof gives each step (render/projection_bounds.h) against the
// errors the steps make: over random points in the proven ranges, no step's |double - Extended|
// may reach its bound. The margins (bound / worst error seen) go to the log and to the test's
// properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/projection_errors.h"

namespace tolvenik {
namespace {

TEST(ProjectionBounds, NoStepErrorReachesItsBound) {
    const uint32_t points = testing::affordablePoints();
    const testing::StepMeasurement m = testing::measureStepErrors(16180, points);
    ASSERT_EQ(m.points, points) << "a point drawn outside the ranges the kernel covers";
    // The proof's margin (b / 2 over beta), beta over the worst error seen, b / 2 (the kernel's
    // computed width) over the worst error, and that error in units of u.
    std::printf("%-12s %13s %13s %13s %16s\n", "step", "proof margin", "seen margin",
                "width margin", "worst error (u)");
    for (const testing::StepErrors& e : m.steps) {
        std::printf("%-12s %13.2f %13.2f %13.2f %16.3f\n", e.step.c_str(), e.provenMargin,
                    e.observedMargin(), e.widthMargin(), e.worstError);
        ::testing::Test::RecordProperty(e.step + "Margin", std::to_string(e.observedMargin()));
        ::testing::Test::RecordProperty(e.step + "WidthMargin", std::to_string(e.widthMargin()));
        EXPECT_LT(e.worstFraction, 1)
            << e.step << ": an error reaches " << e.worstFraction << " times its bound";
        // Double and Extended differ somewhere: else the comparison would prove nothing.
        EXPECT_GT(e.worstFraction, 0) << e.step;
    }
}

}  // namespace
}  // namespace tolvenik
