#include "render/anaglyph_drawer.h"

#include <gtest/gtest.h>

#include <array>

#include "render/renderer.h"
#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

// The first eye draws red (12) over anything; the second purple (13) over red or purple and
// blue (9) elsewhere. Both tables are idempotent, T[T[v]] = T[v], which the fast renderer's
// drawing rests on: a pixel hit again by the same eye keeps what its first hit left.
TEST(AttributeTable, EachEyesAttributeOverEveryReadBack) {
    const ProgramState state = testing::programStateFor(25, 30, 5, 5);
    const AttributeTable first = attributeTable(state, 1);
    const AttributeTable second = attributeTable(state, 2);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(first[static_cast<size_t>(v)], 12) << v;
        EXPECT_EQ(second[static_cast<size_t>(v)], v == 12 || v == 13 ? 13 : 9) << v;
    }
    for (const AttributeTable* table : {&first, &second})
        for (ScreenAttribute v : *table) EXPECT_EQ((*table)[v], v);
}

// The choices for every read-back value at once against the rule (the attributes rounded to the
// nearest integer, ties to even) and against chooseAttribute one value at a time: other eyes and
// attributes, non-integral ones, and attributes that share a value.
struct ChoiceRow {
    Single eye, red, purple, blue;
    int16_t over[2];  // the pixel values the second eye draws purple over; -1: none
    int16_t purpleRounded, otherRounded;
};

class ChoicesForEachReadBack : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(ChoicesForEachReadBack, FollowTheRuleAndTheOneAtATimeChoice) {
    const ChoiceRow& row = GetParam();
    ProgramState state = testing::programStateFor(25, 30, 5, 5);
    state.scene.redAttribute = row.red;
    state.scene.purpleAttribute = row.purple;
    state.scene.blueAttribute = row.blue;
    state.renderer.eye = row.eye;
    const std::array<int16_t, 256> choices = chooseAttributeForEachReadBack(state);
    for (int v = 0; v < 256; ++v) {
        const bool over = v == row.over[0] || v == row.over[1];
        EXPECT_EQ(choices[static_cast<size_t>(v)], over ? row.purpleRounded : row.otherRounded)
            << v;
        state.renderer.readBack = static_cast<int16_t>(v);
        EXPECT_EQ(choices[static_cast<size_t>(v)], chooseAttribute(state)) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChoicesForEachReadBack,
    ::testing::Values(ChoiceRow{1, 12, 13, 9, {-1, -1}, 0, 12},         // the first eye: red
                      ChoiceRow{2, 12, 13, 9, {12, 13}, 13, 9},         // the program's
                      ChoiceRow{2, 7, 7, 200, {7, -1}, 7, 200},         // red and purple alike
                      ChoiceRow{2, 12.5f, 13, 9.5f, {13, -1}, 13, 10},  // ties to even
                      ChoiceRow{2, 300, -1, 2.5f, {-1, -1}, 0, 2},      // never read back
                      ChoiceRow{3, 12, 13, 9, {-1, -1}, 0, 9},          // neither eye: blue
                      ChoiceRow{1, 4.5f, 13, 9, {-1, -1}, 0, 4}));      // red rounded to even

}  // namespace
}  // namespace tolvenik
