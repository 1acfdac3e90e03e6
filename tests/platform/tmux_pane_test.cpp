#include "platform/display/tmux_pane.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvenik {
namespace {

// tmux's answer, field by field: the pane's left, top, width, height; allow-passthrough; the
// client shows the pane's session; the window is the session's current one; zoomed; the pane is
// the active one; the window larger than the client; the pane in a mode; status, its position;
// the client's cell width and height.
TEST(TmuxPane, WhereThePaneIsAndWhetherItShowsAnImage) {
    const struct {
        const char* answer;
        bool shown;
        int top, left, columns, rows, cellWidth, cellHeight;
        const char* why;
    } cases[] = {
        // The right pane of a split, the status line at the bottom: nothing above the pane.
        {"101 0 99 50 1 1 1 0 1 0 0 on bottom 6 13\n", true, 0, 101, 99, 50, 6, 13, ""},
        {"0 12 80 11 on 1 1 0 0 0 0 off bottom 9 20", true, 12, 0, 80, 11, 9, 20, ""},
        // A status line at the top moves the pane down by its rows.
        {"40 0 40 23 1 1 1 0 1 0 0 on top 8 16\n", true, 1, 40, 40, 23, 8, 16, ""},
        {"40 5 40 18 1 1 1 0 1 0 0 3 top 8 16\n", true, 8, 40, 40, 18, 8, 16, ""},
        {"40 5 40 18 1 1 1 0 1 0 0 off top 8 16\n", true, 5, 40, 40, 18, 8, 16, ""},
        // The zoomed pane itself is shown.
        {"0 0 200 49 1 1 1 1 1 0 0 on bottom 6 13\n", true, 0, 0, 200, 49, 6, 13, ""},
        // A client that does not know its cells' size.
        {"101 0 99 50 1 1 1 0 1 0 0 on bottom 0 0\n", true, 0, 101, 99, 50, 0, 0, ""},
        {"101 0 99 50 1 1 1 0 1 0 0 on bottom  \n", true, 0, 101, 99, 50, 0, 0, ""},
        {"101 0 99 50 0 1 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "its allow-passthrough is off"},
        {"101 0 99 50 off 1 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "its allow-passthrough is off"},
        // The client shows another session, another window, or another pane zoomed.
        {"101 0 99 50 1 0 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "no terminal shows the pane"},
        {"101 0 99 50 1 1 0 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "no terminal shows the pane"},
        {"101 0 99 50 1 1 1 1 0 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "no terminal shows the pane"},
        // No client at all: its fields are empty.
        {"101 0 99 50 1 0 1 0 1  0 on bottom  \n", false, 0, 0, 0, 0, 0, 0,
         "no terminal shows the pane"},
        {"101 0 99 50 1 1 1 0 1 1 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "the window is larger than the terminal"},
        {"101 0 99 50 1 1 1 0 1 0 1 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "the pane is in a mode"},
        // Answers that do not say where the pane is.
        {"", false, 0, 0, 0, 0, 0, 0, "tmux did not tell where the pane is"},
        {"101 0 99 50 1 1 1 0 1 0 0 on bottom 6\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
        {"101 0 99 50 1 1 1 0 1 0 0 on bottom 6 13 7\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
        {"-1 0 99 50 1 1 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
        {"101 0 0 50 1 1 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
        {"101  0 99 50 1 1 1 0 1 0 0 on bottom 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
        {"101 0 99 50 1 1 1 0 1 0 0 many top 6 13\n", false, 0, 0, 0, 0, 0, 0,
         "tmux did not tell where the pane is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string why;
        const auto pane = parseTmuxPane(c.answer, &why);
        ASSERT_EQ(pane.has_value(), c.shown) << why;
        if (!pane) {
            EXPECT_EQ(why, c.why);
            continue;
        }
        EXPECT_EQ(pane->top, c.top);
        EXPECT_EQ(pane->left, c.left);
        EXPECT_EQ(pane->columns, c.columns);
        EXPECT_EQ(pane->rows, c.rows);
        EXPECT_EQ(pane->cellWidth, c.cellWidth);
        EXPECT_EQ(pane->cellHeight, c.cellHeight);
    }
}

}  // namespace
}  // namespace tolvenik
