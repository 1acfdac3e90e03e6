#include "render/anaglyph_drawer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tolvenik
