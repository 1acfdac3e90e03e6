/*
 * Checks that the type-ahead queue gives keys back in the order pushed, holds 64, and refuses more
 * until one is taken or it is cleared.
 */
#include "console/type_ahead.h"

#include <gtest/gtest.h>

namespace tolvenik {
namespace {

TEST(TypeAhead, HoldsSixtyFourKeysInOrderAndDropsTheRest) {
    TypeAhead keys;
    Key key;
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(keys.take(key));
    // Codes run from 1 to 70; the last six are refused, so the takes below must yield 1 to 64.
    for (int i = 0; i < 70; ++i) EXPECT_EQ(keys.push(charKey(static_cast<uint8_t>(i + 1))), i < 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(keys.take(key));
        EXPECT_EQ(key, charKey(static_cast<uint8_t>(i + 1)));
    }
    EXPECT_FALSE(keys.take(key));

    // Taking one makes room for one; clearing empties it.
    for (int i = 0; i < 64; ++i) keys.push(scanKey(59));
    EXPECT_FALSE(keys.push(scanKey(60)));
    ASSERT_TRUE(keys.take(key));
    EXPECT_TRUE(keys.push(scanKey(61)));
    EXPECT_FALSE(keys.push(scanKey(62)));
    keys.clear();
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(keys.push(ctrlBreakKey));
    ASSERT_TRUE(keys.take(key));
    EXPECT_EQ(key, ctrlBreakKey);
}

}  // namespace
}  // namespace tolvenik
