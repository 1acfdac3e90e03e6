/*
 * Checks how one grid point is projected, from the scene constants through the stored intermediate
 * values to the rounded screen position. Each test builds a program state from two angles; the
 * project helper sets the eye offset and the square of x, calls projectGridPoint and hands back
 * the stored point. The expected values are compared exactly, so a change in the order of
 * operations, or in where a value is rounded to Single, can make a test fail.
 */
#include "render/surface.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

using testing::programStateFor;

// One point for the given eye, with xSquared stored first as the renderer does.
SurfacePoint project(ProgramState state, Single x, Single y, Single eyeOffset) {
    // state is a copy, so both eyes start from the same values and the caller's state stays as it
    // was.
    state.scene.eyeOffset = eyeOffset;
    state.point.xSquared = storeSingle(multiply(x, x));
    projectGridPoint(state, x, y);
    return state.point;
}

TEST(SceneSetup, ConstantsAndRotationOfTheExampleLine) {
    const ProgramState s = programStateFor(25, 30, 5, 5);
    // Bit patterns pin each Single exactly. The first three are 2e-5, 0.025 and 3.1416; A and B
    // are 25 and 30 degrees converted with that 3.1416. Because it is slightly larger than pi,
    // sinB comes out 0x12 = 18 units above one half, 0x3F000000.
    EXPECT_EQ(std::bit_cast<uint32_t>(s.scene.decay), 0x37A7C5ACu);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.scene.frequency), 0x3CCCCCCDu);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.scene.pi), 0x40490FF9u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.input.A), 0x3EDF6715u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.input.B), 0x3F060AA6u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.rotation.cosA), 0x3F6803C2u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.rotation.cosB), 0x3F5DB3CDu);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.rotation.sinA), 0x3ED8618Bu);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.rotation.sinB), 0x3F000012u);
}

struct ScreenCase {
    Single a, b, x, y;
    int16_t firstX, firstY, secondX, secondY;  // screen position for eyeOffset +140 and -140
};

class ScreenPosition : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenPosition, ForBothEyes) {
    const ScreenCase& c = GetParam();
    const ProgramState state = programStateFor(c.a, c.b, 5, 5);
    const SurfacePoint first = project(state, c.x, c.y, 140);
    EXPECT_EQ(first.screenX, c.firstX);
    EXPECT_EQ(first.screenY, c.firstY);
    const SurfacePoint second = project(state, c.x, c.y, -140);
    EXPECT_EQ(second.screenX, c.secondX);
    EXPECT_EQ(second.screenY, c.secondY);
}

// The eyes differ by a term that fits eyeOffset * (1 - perspective). At (-300, -300) without
// rotation, perspective is 2000 / 2300 = 0.8696, so x is -260.87 + 18.26 = -242.6 for the first
// eye and -260.87 - 18.26 = -279.1 for the second, stored as -243 and -279. At depth 0 the term
// vanishes and the eyes agree.
INSTANTIATE_TEST_SUITE_P(
    Surface, ScreenPosition,
    ::testing::Values(ScreenCase{0, 0, 0, 0, 0, 200, 0, 200},
                      ScreenCase{0, 0, 0, 2.5f, 2, 200, 2, 200},  // w = 2.5: tie to even
                      ScreenCase{0, 0, 0, 3.5f, 4, 199, 4, 199},
                      ScreenCase{0, 0, -300, 0, 18, 10, -18, 10},
                      ScreenCase{0, 0, -300, -300, -243, -2, -279, -2},
                      ScreenCase{0, 0, 300, 300, 328, -2, 378, -2},
                      ScreenCase{25, 30, 0, 0, -7, 182, 7, 182},
                      ScreenCase{25, 30, 300, 300, 416, -79, 434, -79},
                      ScreenCase{25, 30, -300, -300, -367, 67, -383, 67},
                      // Tilted on edge: two corners leave the window's y range.
                      ScreenCase{45, 90, 300, -300, 0, -424, 0, -424},
                      ScreenCase{45, 90, -300, 300, 0, 424, 0, 424}));

TEST(Surface, StoredValuesWithoutRotation) {
    const ProgramState state = programStateFor(0, 0, 5, 5);
    SurfacePoint p = project(state, 0, 0, 140);
    EXPECT_EQ(p.envelope, 200);
    EXPECT_EQ(p.ripple, 1);
    EXPECT_EQ(p.height, 200);
    EXPECT_EQ(p.perspective, 1);
    EXPECT_EQ(p.depth, 0);
    EXPECT_EQ(p.vertical, 200);

    p = project(state, 0, 2.5f, 140);
    EXPECT_EQ(p.height, 199.58456420898438f);
    EXPECT_EQ(p.horizontal, 2.5f);
    EXPECT_EQ(p.perspective, 1);

    // The squared distance is 90000, so the envelope is 200 * exp(-2e-5 * 90000) = 33.06, the
    // ripple is cos(0.025 * 300) = 0.3466, and the height is their product, 11.46. The perspective
    // fits 2000 / (2000 - depth), here 2000 / 2300.
    p = project(state, -300, 0, 140);
    EXPECT_EQ(p.envelope, 33.05978012084961f);
    EXPECT_EQ(p.ripple, 0.34663522243499756f);
    EXPECT_EQ(p.height, 11.459684371948242f);
    EXPECT_EQ(p.depth, -300);
    EXPECT_EQ(p.perspective, 0.8695651888847351f);

    p = project(state, -300, -300, 140);
    EXPECT_EQ(p.envelope, 5.464745044708252f);
    EXPECT_EQ(p.ripple, -0.3792378008365631f);
    EXPECT_EQ(p.height, -2.0724380016326904f);

    p = project(state, 300, 300, 140);
    EXPECT_EQ(p.perspective, 1.1764706373214722f);
}

TEST(Surface, StoredValuesOfTheExampleLine) {
    const ProgramState state = programStateFor(25, 30, 5, 5);
    // The height of 200 at the origin is turned by B: 200 * sinB = 100.0002 becomes the depth and
    // 200 * cosB = 173.205 the vertical. The positive depth lifts the perspective above 1, to 2000
    // / 1900.
    const SurfacePoint p = project(state, 0, 0, 140);
    EXPECT_EQ(p.depth, 100.00021362304688f);
    EXPECT_EQ(p.vertical, 173.2049560546875f);
    EXPECT_EQ(p.perspective, 1.0526317358016968f);
}

TEST(Surface, UsesTheStoredSquareOfX) {
    // The square is the renderer's: projectGridPoint reads it, it does not form it.
    ProgramState state = programStateFor(0, 0, 5, 5);
    state.scene.eyeOffset = 140;
    // The true square, 90000, would give an envelope of 33.06. The stored 0, with y = 0, makes the
    // distance 0 and the envelope 200.
    state.point.xSquared = 0;
    projectGridPoint(state, -300, 0);
    EXPECT_EQ(state.point.envelope, 200);
    EXPECT_EQ(state.point.xSquared, 0);
}

}  // namespace
}  // namespace tolvenik
