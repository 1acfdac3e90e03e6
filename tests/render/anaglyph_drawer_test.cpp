#include "render/anaglyph_drawer.h"

#include <gtest/gtest.h>

#include "tests/support/scene_setup.h"

namespace tolvenik {
namespace {

// The first eye draws red (12) over anything; the second purple (13) over red or purple and
// blue (9) elsewhere.
TEST(AttributeTable, EachEyesAttributeOverEveryReadBack) {
    const ProgramState state = testing::programStateFor(25, 30, 5, 5);
    const AttributeTable first = attributeTable(state, 1);
    const AttributeTable second = attributeTable(state, 2);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(first[static_cast<size_t>(v)], 12) << v;
        EXPECT_EQ(second[static_cast<size_t>(v)], v == 12 || v == 13 ? 13 : 9) << v;
    }
    EXPECT_TRUE(idempotent(first));
    EXPECT_TRUE(idempotent(second));
}

TEST(AttributeTable, IdempotenceFailsWhenASecondHitChangesThePixel) {
    AttributeTable table{};
    for (size_t v = 0; v < table.size(); ++v) table[v] = static_cast<ScreenAttribute>(v);
    EXPECT_TRUE(idempotent(table));  // leaves every pixel as it is
    table[3] = 4;                    // 3 -> 4, and 4 stays
    EXPECT_TRUE(idempotent(table));
    table[4] = 5;  // 3 -> 4 on the first hit, 4 -> 5 on the second
    EXPECT_FALSE(idempotent(table));
}

}  // namespace
}  // namespace tolvenik
