/*
 * Checks on a local socket pair that xConnectionAlive turns false only once the peer has closed,
 * and that guarded calls report success, even nested.
 */
#include "platform/display/x_connection_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvenik {
namespace {

TEST(XConnectionGuard, TheSocketIsAliveUntilThePeerCloses) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_TRUE(xConnectionAlive(ends[0]));
    ASSERT_EQ(write(ends[1], "x", 1), 1);  // unread data is no hang-up
    EXPECT_TRUE(xConnectionAlive(ends[0]));
    // The byte sent above is still unread, so the hang-up has to be noticed with data pending.
    close(ends[1]);
    EXPECT_FALSE(xConnectionAlive(ends[0]));
    close(ends[0]);
    EXPECT_TRUE(xConnectionAlive(-1));  // nothing to watch
}

TEST(XConnectionGuard, GuardedCallsRunOnceAndNest) {
    int outer = 0, inner = 0;
    EXPECT_TRUE(guarded([&] {
        ++outer;
        EXPECT_TRUE(guarded([&] { ++inner; }));
    }));
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

}  // namespace
}  // namespace tolvenik
